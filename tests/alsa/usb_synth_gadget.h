#pragma once

// A USB MIDI synth for the ALSA tests: a device on an emulated USB controller (dummy_hcd) whose
// device side is this test's own and takes in what the host sends at a set byte rate, as a synth
// does. The host's snd-usb-audio and snd-seq-midi make it a hardware port of the sequencer.
//
// The device side is written on FunctionFS, not on the kernel's MIDI gadget (f_midi): f_midi
// takes every USB packet at once and drops what its raw MIDI input cannot hold, so USB never
// backs up, however slowly its device side is read. Here a packet waits in USB until this side
// reads it, so a slow synth fills the host's raw MIDI output buffer as a real one does.
// FunctionFS cannot give the USB MIDI class descriptors; the device says it is the one
// (vendor-specific) interface that snd-usb-audio knows to drive as USB MIDI without them: a
// Roland PC-300, which the host lists as "PC-300", or a Roland SC-8820 sound module, laid out
// alike, whose first port snd-usb-audio types a GM, GS and XG synth.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sonvue_test {

class UsbSynthGadget {
 public:
  //! Which device the synth says it is.
  struct Model {
    unsigned product;        //!< its Roland USB product id
    const char* card;        //!< the host's name for its card and sequencer client
    const char* deviceName;  //!< the name the ALSA backend lists its (first) port under
  };
  static constexpr Model kPc300{0x0008, "PC-300", "PC-300:PC-300 MIDI 1"};
  static constexpr Model kSc8820{0x0007, "SC-8820", "SC-8820:SC-8820 Part A"};
  //! The name the ALSA backend lists the PC-300's host side under.
  static constexpr const char* kDeviceName = kPc300.deviceName;
  static constexpr double kDinRate = 3125;  // bytes a second through a MIDI cable

  //! Plugs the synth in, taking in bytesPerSecond (0: as fast as USB brings them). ok() tells
  //! whether this machine can (configfs, FunctionFS and a free dummy_udc controller), why() why not.
  explicit UsbSynthGadget(double bytesPerSecond, const Model& model = kPc300);
  //! Unplugs it.
  ~UsbSynthGadget();
  UsbSynthGadget(const UsbSynthGadget&) = delete;
  UsbSynthGadget& operator=(const UsbSynthGadget&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  //! While stopped the synth takes nothing in, like one switched off in the middle of a dump.
  void stopTakingIn(bool stopped) { stopped_.store(stopped); }
  //! The MIDI bytes taken in so far.
  std::vector<unsigned char> received() const;
  std::size_t receivedSize() const;

 private:
  bool plug();
  void unplug();
  void takeIn();
  bool fail(const std::string& why);

  double rate_;
  Model model_;
  std::string why_;
  std::string gadgetDir_;
  std::string functionDir_;
  std::string mountDir_;
  bool mounted_ = false;
  int ep0_ = -1;
  int epOut_ = -1;
  std::thread events_;
  std::thread reader_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  std::vector<unsigned char> received_;
};

}  // namespace sonvue_test
