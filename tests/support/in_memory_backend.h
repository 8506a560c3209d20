#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/midi_backend.h"

namespace PortkitLib {

//! A MIDI system in memory, for tests: devices are names, input is pushed by the test, and what
//! outputs send is recorded. Tests can make opens and sends fail, hold sends as a receiver that
//! takes nothing would, and make devices vanish. Every member may be called from any thread (an
//! output sends on a thread of its own); connections may outlive the backend, as with a real one.
class InMemoryBackend : public MidiBackend {
 public:
  static constexpr const char* kVirtualInputName = "Sonvue In";
  static constexpr const char* kVirtualOutputName = "Sonvue Out";

  InMemoryBackend(std::vector<std::string> inputs = {}, std::vector<std::string> outputs = {});
  ~InMemoryBackend() override;

  void setInputDevices(std::vector<std::string> names);
  void setOutputDevices(std::vector<std::string> names);
  //! Opens of this device fail from now on (a name, or kVirtualInputName/kVirtualOutputName).
  void setOpenFails(const std::string& name, bool fails);
  //! Sends to this output device fail with this code from now on; 0 makes them succeed again.
  void setSendFailure(const std::string& name, int code);
  //! Sends to this output device wait from now on, as at a receiver that takes nothing, until
  //! letThrough() lets them on.
  void holdSends(const std::string& name);
  //! Lets `count` more held sends to this device on; without a count, every send from now on.
  void letThrough(const std::string& name, std::optional<std::size_t> count = std::nullopt);
  //! Waits until a send to this device waits at the hold; false if none did within the timeout.
  bool waitForHeldSend(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  //! The device disappears: it is no longer listed and its open connections die.
  void removeDevice(const std::string& name);
  //! Raw bytes arrive at the open input of this device, as the device would send them (a paused
  //! one drops them); with an arrival time, as a backend that stamps its input hands them over.
  void pushInput(const std::string& device, const std::string& bytes,
                 std::optional<ArrivalTime> arrival = std::nullopt);
  //! Every message sent to this output device so far, in order.
  std::vector<std::string> sent(const std::string& device) const;
  //! The arrival time each of those was sent with (sendForwarded), or none (send).
  std::vector<std::optional<ArrivalTime>> sentArrivals(const std::string& device) const;
  std::size_t sentCount(const std::string& device) const;
  void clearSent();
  //! Sends to this output device that have ended, taken or refused, since the backend was made
  //! (clearSent leaves the count alone).
  std::size_t sendsEnded(const std::string& device) const;
  //! Waits until `count` sends to this device have ended; false if they had not within the timeout.
  bool waitForSendsEnded(const std::string& device, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  //! Backend-level events in order: "open in NAME", "close in NAME", "open out NAME", "close out NAME".
  std::vector<std::string> events() const;
  //! Output connections open now, on any device (a closed port's stays open until it has sent
  //! what it was given).
  std::size_t openOutputs() const;
  bool isInputOpen(const std::string& device) const;

  std::string systemName() const override { return "in-memory"; }
  std::vector<std::string> inputDeviceNames() override;
  std::vector<std::string> outputDeviceNames() override;
  std::optional<std::string> virtualInputName() const override { return kVirtualInputName; }
  std::optional<std::string> virtualOutputName() const override { return kVirtualOutputName; }
  OrFailure<std::unique_ptr<InputConnection>> openInput(const DeviceRef& device, InputSink& sink) override;
  OrFailure<std::unique_ptr<OutputConnection>> openOutput(const DeviceRef& device) override;

 private:
  struct State;
  class Input;
  class Output;

  std::shared_ptr<State> state_;  // shared with the connections
};

}  // namespace PortkitLib
