#pragma once

#include "backends/alsa/rawmidi_proc.h"
#include "backends/alsa/rawmidi_substream.h"
#include "ports/midi_backend.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace PortkitLib {

//! Counts the bytes a hardware input lost in the kernel, and says so. When snd-seq-midi's reader
//! of a keyboard's raw MIDI input runs late, the kernel drops what its buffer has no room for and
//! only counts it ("Overruns" in the device's /proc file); no sequencer client is told. A thread
//! of its own reads that count now and then, never the reader thread: the file waits on the
//! device's open and close. Growth is reported to the sink as InputOverrun.
class RawMidiInputWatch {
 public:
  RawMidiInputWatch(const RawMidiSubstream& at, std::string deviceName, InputSink& sink);
  //! Stops the thread; the sink is not called after this returns.
  ~RawMidiInputWatch();
  RawMidiInputWatch(const RawMidiInputWatch&) = delete;
  RawMidiInputWatch& operator=(const RawMidiInputWatch&) = delete;

  //! The report for `lost` more bytes at the device named `deviceName`.
  static std::string lossReport(std::string_view deviceName, std::size_t lost);

 private:
  void run();
  void look();

  RawMidiProcFile file_;
  int subdevice_;
  std::string deviceName_;
  InputSink& sink_;
  //! The count at the last look; nullopt before the first, or while it cannot be read.
  std::optional<std::size_t> seen_;

  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace PortkitLib
