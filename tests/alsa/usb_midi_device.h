#pragma once

// A USB MIDI device for tests, plugged in and out through scripts/alsa-vm/usb-midi-device.sh (a
// gadget on an emulated USB controller): the host side is a hardware port as the kernel makes it
// for a real keyboard or synth (snd-usb-audio, snd-seq-midi), named after the product string; the
// device side is the raw MIDI node our player writes (a keyboard) or our listener reads (a synth).

#include "tests/support/jack_test_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace sonvue_test {

//! Whether USB MIDI devices can be made here: gadget configfs we may write and a device controller
//! (the ALSA test VM has both, emulated; a desktop usually has neither).
inline bool usbMidiDevicesPossible() {
  std::error_code ec;
  return ::access("/sys/kernel/config/usb_gadget", W_OK) == 0 && !std::filesystem::is_empty("/sys/class/udc", ec) &&
         !ec;
}

//! One device, named by its product string ("Keys USB"). Taken away again when it goes.
class UsbMidiDevice {
 public:
  explicit UsbMidiDevice(std::string name) : name_(std::move(name)) {}
  ~UsbMidiDevice() { run("remove"); }
  UsbMidiDevice(const UsbMidiDevice&) = delete;
  UsbMidiDevice& operator=(const UsbMidiDevice&) = delete;

  //! Plugs it in and waits until its sequencer client is there; false when it did not come.
  bool plug() {
    rawNode_ = run("plug");
    return !rawNode_.empty();
  }
  //! Pulls its cable and waits until its client is gone.
  bool unplug() {
    rawNode_.clear();
    return run("unplug", /*printsNode=*/false) == "ok";
  }

  const std::string& name() const { return name_; }
  //! The device side's raw MIDI node while plugged in (it may change from one plug to the next).
  const std::string& rawNode() const { return rawNode_; }

 private:
  //! The raw MIDI node the script printed, or "ok" for a command that prints nothing; "" on failure.
  std::string run(const std::string& command, bool printsNode = true) {
    const std::string out = std::filesystem::temp_directory_path() / ("usb-midi-" + std::to_string(::getpid()));
    ChildProcess script({SONVUE_USB_MIDI_DEVICE, command, name_}, out);
    const bool done = script.wait(90s) == 0;
    std::string node;
    std::getline(std::ifstream(out), node);
    std::filesystem::remove(out);
    if (!done) return "";
    return printsNode ? node : "ok";
  }

  std::string name_;
  std::string rawNode_;
};

}  // namespace sonvue_test
