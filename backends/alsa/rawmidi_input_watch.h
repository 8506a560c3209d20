#pragma once

#include "backends/alsa/rawmidi_substream.h"
#include "ports/midi_backend.h"

#include <memory>
#include <string>

namespace PortkitLib::alsa {

//! Counts the bytes a hardware input lost in the kernel, and says so. When snd-seq-midi's reader
//! of a keyboard's raw MIDI input runs late, the kernel drops what its buffer has no room for and
//! only counts it ("Overruns" in the device's /proc file); no sequencer client is told. A thread
//! of its own reads that count now and then, never the reader thread nor the UI thread: reading
//! the file waits on the device's open and close. Growth is reported to the sink as InputOverrun.
class RawMidiInputWatch {
 public:
  RawMidiInputWatch(const RawMidiSubstream& at, std::string deviceName, InputSink& sink);
  //! The sink is not called after this returns. It waits for no read of the file: the thread
  //! ends on its own once the one under way, if any, has returned.
  ~RawMidiInputWatch();
  RawMidiInputWatch(const RawMidiInputWatch&) = delete;
  RawMidiInputWatch& operator=(const RawMidiInputWatch&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace PortkitLib::alsa
