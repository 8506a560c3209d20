/*
 * Lists the sequencer's ports and opens connections to them through one shared client. A picked
 * name is resolved again at each open: the current ports are named just as for the user's list,
 * and the address found goes to AlsaInput or AlsaOutput. Each connection holds its own share of
 * the client, which therefore stays open after the backend is gone.
 */
#include "backends/alsa/alsa_backend.h"

#include "backends/alsa/alsa_connections.h"
#include "backends/alsa/alsa_device_names.h"
#include "backends/alsa/alsa_sentences.h"
#include "backends/alsa/alsa_sequencer.h"

#include <algorithm>

namespace PortkitLib {

using namespace alsa;

namespace {

std::vector<std::string> namesOf(const std::vector<ShownDevice>& devices) {
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d.name);
  return names;
}

// The device the user picked, looked up afresh: sequencer addresses change when a device returns.
std::optional<AlsaEndpoint> find(const AlsaSequencer& seq, bool sources, const std::string& name) {
  const auto devices = shownDevices(seq.listPorts(sources));
  const auto it = std::find_if(devices.begin(), devices.end(), [&](const ShownDevice& d) { return d.name == name; });
  if (it == devices.end()) return std::nullopt;
  return AlsaEndpoint{false, it->name, it->client, it->port};
}

}  // namespace

AlsaBackend::AlsaBackend(Names names) : names_(std::move(names)) {}

AlsaBackend::~AlsaBackend() = default;

// The backend is built first because the client needs its deviceChanges() signal. A caller gets it
// only once seq_ is set, which the other methods use without a null check.
OrFailure<std::unique_ptr<AlsaBackend>> AlsaBackend::create(const Names& names) {
  auto backend = std::unique_ptr<AlsaBackend>(new AlsaBackend(names));
  auto seq = AlsaSequencer::open(names.client, backend->deviceChanges());
  if (!seq) return seq.failure();
  backend->seq_ = std::move(*seq);
  return backend;
}

std::vector<std::string> AlsaBackend::inputDeviceNames() { return namesOf(shownDevices(seq_->listPorts(true))); }
std::vector<std::string> AlsaBackend::outputDeviceNames() { return namesOf(shownDevices(seq_->listPorts(false))); }

OrFailure<std::unique_ptr<InputConnection>> AlsaBackend::openInput(const DeviceRef& device, InputSink& sink) {
  // Tested before the lookup, so that a stopped sequencer is reported as such and not as a missing
  // device.
  if (seq_->failed()) return PortFailure{ErrorCode::Notice, sentences::sequencerStopped()};
  // The virtual port needs no lookup; its client and port stay -1.
  const auto at = device.isVirtual ? AlsaEndpoint{true, names_.virtualInput} : find(*seq_, /*sources=*/true, device.name);
  if (!at) return deviceNotThere("input", device.name);
  return AlsaInput::open(seq_, *at, names_.virtualInput, sink);
}

OrFailure<std::unique_ptr<OutputConnection>> AlsaBackend::openOutput(const DeviceRef& device) {
  if (seq_->failed()) return PortFailure{ErrorCode::Notice, sentences::sequencerStopped()};
  const auto at = device.isVirtual ? AlsaEndpoint{true, names_.virtualOutput} : find(*seq_, /*sources=*/false, device.name);
  if (!at) return deviceNotThere("output", device.name);
  return AlsaOutput::open(seq_, *at, names_.virtualOutput);
}

int AlsaBackend::clientId() const { return seq_->clientId(); }
int AlsaBackend::inputPoolCells() const { return seq_->inputPoolCells(); }

}  // namespace PortkitLib
