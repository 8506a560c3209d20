#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/midi_backend.h"

namespace PortkitLib {

//! The backend where no MIDI system can be reached: it lists no device and has no virtual ports,
//! every open fails with the reason, and unavailableReason() tells the reason too.
class NoMidiSystem final : public MidiBackend {
 public:
  explicit NoMidiSystem(std::string reason) : reason_(std::move(reason)) {}

  std::string systemName() const override { return "none"; }
  std::string unavailableReason() const override { return reason_; }
  std::vector<std::string> inputDeviceNames() override { return {}; }
  std::vector<std::string> outputDeviceNames() override { return {}; }
  std::optional<std::string> virtualInputName() const override { return std::nullopt; }
  std::optional<std::string> virtualOutputName() const override { return std::nullopt; }
  OrFailure<std::unique_ptr<InputConnection>> openInput(const DeviceRef&, InputSink&) override {
    return PortFailure{ErrorCode::Notice, reason_};
  }
  OrFailure<std::unique_ptr<OutputConnection>> openOutput(const DeviceRef&) override {
    return PortFailure{ErrorCode::Notice, reason_};
  }

 private:
  std::string reason_;
};

}  // namespace PortkitLib
