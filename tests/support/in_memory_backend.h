#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ports/midi_backend.h"

namespace PortkitLib {

//! A MIDI system in memory, for tests: devices are names, input is pushed by the test, and what
//! outputs send is recorded. Tests can make opens and sends fail and devices vanish.
//! pushInput may be called from any thread; everything else from the UI thread.
class InMemoryBackend : public MidiBackend {
 public:
  static constexpr const char* kVirtualInputName = "Sonvue In";
  static constexpr const char* kVirtualOutputName = "Sonvue Out";

  InMemoryBackend(std::vector<std::string> inputs = {}, std::vector<std::string> outputs = {});

  void setInputDevices(std::vector<std::string> names);
  void setOutputDevices(std::vector<std::string> names);
  //! Opens of this device fail from now on (a name, or kVirtualInputName/kVirtualOutputName).
  void setOpenFails(const std::string& name, bool fails);
  //! Sends to this output device fail with this code from now on; 0 makes them succeed again.
  void setSendFailure(const std::string& name, int code);
  //! The device disappears: it is no longer listed and its open connections die.
  void removeDevice(const std::string& name);
  //! Raw bytes arrive at the open input of this device, as the device would send them.
  void pushInput(const std::string& device, const std::string& bytes);
  //! Every message sent to this output device so far, in order.
  std::vector<std::string> sent(const std::string& device) const;
  std::size_t sentCount(const std::string& device) const;
  void clearSent();
  //! Backend-level events in order: "open in NAME", "close in NAME", "open out NAME", "close out NAME".
  std::vector<std::string> events() const;
  bool isInputOpen(const std::string& device) const;

  std::string systemName() const override { return "in-memory"; }
  std::vector<std::string> inputDeviceNames() override;
  std::vector<std::string> outputDeviceNames() override;
  std::optional<std::string> virtualInputName() const override { return kVirtualInputName; }
  std::optional<std::string> virtualOutputName() const override { return kVirtualOutputName; }
  std::unique_ptr<InputConnection> openInput(const DeviceRef& device, InputSink& sink,
                                             std::string& error) override;
  std::unique_ptr<OutputConnection> openOutput(const DeviceRef& device, std::string& error) override;

 private:
  class Device;
  class Input;
  class Output;
  friend class Device;
  friend class Input;
  friend class Output;

  bool exists(const DeviceRef& device, const std::vector<std::string>& listed) const;

  mutable std::mutex mutex_;  // pushInput may come from a test's sender thread
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::set<std::string> failingOpens_;
  std::map<std::string, int> failingSends_;
  std::set<std::string> removed_;
  std::map<std::string, std::vector<InputSink*>> openInputs_;
  std::map<std::string, std::vector<std::string>> sent_;
  std::vector<std::string> events_;
};

}  // namespace PortkitLib
