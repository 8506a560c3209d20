#include "backends/alsa/alsa_backend.h"

#include "backends/alsa/alsa_connections.h"
#include "backends/alsa/alsa_device_names.h"
#include "backends/alsa/alsa_sequencer.h"

#include <algorithm>

namespace PortkitLib {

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

std::unique_ptr<AlsaBackend> AlsaBackend::create(const Names& names, std::string& error) {
  auto backend = std::unique_ptr<AlsaBackend>(new AlsaBackend(names));
  backend->seq_ = AlsaSequencer::open(names.client, backend->deviceChanges(), error);
  if (!backend->seq_) return nullptr;
  return backend;
}

std::vector<std::string> AlsaBackend::inputDeviceNames() { return namesOf(shownDevices(seq_->listPorts(true))); }
std::vector<std::string> AlsaBackend::outputDeviceNames() { return namesOf(shownDevices(seq_->listPorts(false))); }

std::unique_ptr<InputConnection> AlsaBackend::openInput(const DeviceRef& device, InputSink& sink,
                                                        std::string& error) {
  if (seq_->failed()) {
    error = "The ALSA sequencer stopped answering.";
    return nullptr;
  }
  if (device.isVirtual) return AlsaInput::open(seq_, {true, names_.virtualInput}, names_.virtualInput, sink, error);
  const auto at = find(*seq_, /*sources=*/true, device.name);
  if (!at) {
    error = "The MIDI input \"" + device.name + "\" is not there (any more).";
    return nullptr;
  }
  return AlsaInput::open(seq_, *at, names_.virtualInput, sink, error);
}

std::unique_ptr<OutputConnection> AlsaBackend::openOutput(const DeviceRef& device, std::string& error) {
  if (seq_->failed()) {
    error = "The ALSA sequencer stopped answering.";
    return nullptr;
  }
  if (device.isVirtual) return AlsaOutput::open(seq_, {true, names_.virtualOutput}, names_.virtualOutput, error);
  const auto at = find(*seq_, /*sources=*/false, device.name);
  if (!at) {
    error = "The MIDI output \"" + device.name + "\" is not there (any more).";
    return nullptr;
  }
  return AlsaOutput::open(seq_, *at, names_.virtualOutput, error);
}

int AlsaBackend::clientId() const { return seq_->clientId(); }
int AlsaBackend::inputPoolCells() const { return seq_->inputPoolCells(); }

}  // namespace PortkitLib
