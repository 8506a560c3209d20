#include "backends/system_backend.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backends/alsa/alsa_backend.h"
#include "backends/jack/jack_backend.h"

namespace PortkitLib {

namespace {

// No MIDI system: nothing listed, every open fails with the reason.
class NoSystemBackend final : public MidiBackend {
 public:
  explicit NoSystemBackend(std::string reason) : reason_(std::move(reason)) {}
  std::string systemName() const override { return "none"; }
  std::vector<std::string> inputDeviceNames() override { return {}; }
  std::vector<std::string> outputDeviceNames() override { return {}; }
  std::optional<std::string> virtualInputName() const override { return std::nullopt; }
  std::optional<std::string> virtualOutputName() const override { return std::nullopt; }
  std::unique_ptr<InputConnection> openInput(const DeviceRef&, InputSink&, std::string& error) override {
    error = reason_;
    return nullptr;
  }
  std::unique_ptr<OutputConnection> openOutput(const DeviceRef&, std::string& error) override {
    error = reason_;
    return nullptr;
  }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<MidiBackend> makeSystemBackend() {
  std::string alsaError, jackError;
  if (auto b = AlsaBackend::create({}, alsaError)) return b;
  if (auto b = JackBackend::create({}, jackError)) return b;
  return std::make_unique<NoSystemBackend>("No MIDI system is available: " + alsaError + " " + jackError);
}

}  // namespace PortkitLib
