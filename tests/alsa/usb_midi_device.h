#pragma once

// USB MIDI devices for tests, plugged in and out through scripts/alsa-vm/usb-midi-device.sh
// (gadgets on emulated USB controllers): a device's host side is a hardware port as the kernel
// makes it for a real keyboard or synth (snd-usb-audio, snd-seq-midi), named after its product
// string; its device side is the raw MIDI node our player writes (a keyboard) or our listener
// reads (a synth).

#include "tests/support/alsa_test_support.h"
#include "tests/support/child_process.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonvue_test {

//! Whether USB MIDI devices can be made here: gadget configfs we may write and a device controller
//! (the ALSA test VM has both, emulated; a desktop usually has neither).
inline bool usbMidiDevicesPossible() {
  std::error_code ec;
  return ::access("/sys/kernel/config/usb_gadget", W_OK) == 0 && !std::filesystem::is_empty("/sys/class/udc", ec) &&
         !ec;
}

//! Devices named by their product strings ("Keys USB"), each on a controller of its own. They are
//! plugged in together, as the kernel enumerates them side by side, and all taken away when this
//! goes, so that no other test sees them.
class UsbMidiDevices {
 public:
  explicit UsbMidiDevices(std::vector<std::string> names) : names_(std::move(names)) {}
  ~UsbMidiDevices() { run("remove", names_); }
  UsbMidiDevices(const UsbMidiDevices&) = delete;
  UsbMidiDevices& operator=(const UsbMidiDevices&) = delete;

  //! Plugs in all of them, and waits until their sequencer clients are there.
  bool plug() { return plug(names_); }
  bool plug(const std::vector<std::string>& names) {
    const auto nodes = run("plug", names);
    if (!nodes || nodes->size() != names.size()) return false;
    for (std::size_t i = 0; i < names.size(); ++i) rawNodes_[names[i]] = (*nodes)[i];
    return true;
  }
  //! Pulls the device's cable and waits until its client is gone.
  bool unplug(const std::string& name) {
    rawNodes_.erase(name);
    return run("unplug", {name}).has_value();
  }

  //! The device side's raw MIDI node while plugged in (it may change from one plug to the next).
  std::string rawNode(const std::string& name) const {
    const auto it = rawNodes_.find(name);
    return it == rawNodes_.end() ? "" : it->second;
  }

 private:
  //! What the script printed, a line each; nullopt when it failed.
  std::optional<std::vector<std::string>> run(const std::string& command, const std::vector<std::string>& names) {
    const std::string out = std::filesystem::temp_directory_path() / ("usb-midi-" + std::to_string(::getpid()));
    std::vector<std::string> argv = {SONVUE_USB_MIDI_DEVICE, command};
    argv.insert(argv.end(), names.begin(), names.end());
    ChildProcess script(argv, out);
    const bool done = script.wait(90s) == 0;
    std::vector<std::string> lines;
    std::ifstream printed(out);
    for (std::string line; std::getline(printed, line);) lines.push_back(line);
    std::filesystem::remove(out);
    if (!done) return std::nullopt;
    return lines;
  }

  std::vector<std::string> names_;
  std::map<std::string, std::string> rawNodes_;
};

//! The kernel's own counts for every raw MIDI device (/proc/asound/card<C>/midi<D>): bytes moved,
//! and the bytes an input buffer had no room for ("Overruns"), which no sequencer client is told
//! of. For a failure message, to say where the bed lost what it lost.
inline std::string kernelRawMidiCounts() {
  std::string text;
  std::error_code ec;
  for (const auto& card : std::filesystem::directory_iterator("/proc/asound", ec)) {
    if (card.path().filename().string().rfind("card", 0) != 0) continue;
    for (const auto& file : std::filesystem::directory_iterator(card.path(), ec)) {
      if (file.path().filename().string().rfind("midi", 0) != 0) continue;
      std::ifstream in(file.path());
      text += file.path().string() + ":\n" + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return text;
}

//! Base fixture of the tests on a USB keyboard "Keys USB" and a USB synth "Synth USB": both are
//! plugged in afresh for each test and taken away after it. Skipped where no USB gadget can be
//! made; a fixture built on it returns from its SetUp when IsSkipped() or HasFatalFailure().
class UsbDevicesTest : public AlsaTest {
 protected:
  void SetUp() override {
    AlsaTest::SetUp();
    if (IsSkipped()) return;
    if (!usbMidiDevicesPossible()) GTEST_SKIP() << "no USB gadget support here (the ALSA test VM has it)";
    ASSERT_TRUE(devices_.plug()) << "the USB devices did not come";
  }

  UsbMidiDevices devices_{{"Keys USB", "Synth USB"}};
};

}  // namespace sonvue_test
