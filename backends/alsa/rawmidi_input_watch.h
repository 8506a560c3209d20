#pragma once

#include "backends/alsa/rawmidi_substream.h"
#include "ports/midi_backend.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace PortkitLib::alsa {

//! The bytes a raw MIDI input lost in the kernel, from its counts read one look after another. A
//! count belongs to one opening of the substream: it is not there while the substream is closed,
//! and starts again at 0 when it is opened anew, by its new owner. The first look is the base:
//! what was lost before it is not ours to report, unless the opening was ours.
class KernelLossCount {
 public:
  //! ourOpening: the owner the kernel names when the substream was opened for us (the thread
  //! that subscribed to the port): then all the first look counts is ours, however late it comes.
  explicit KernelLossCount(std::optional<std::size_t> ourOpening = std::nullopt) : ourOpening_(ourOpening) {}

  //! One look at the substream's section of its /proc file.
  struct Look {
    std::optional<std::size_t> overruns;  //!< none while the substream is closed
    std::optional<std::size_t> owner;     //!< the process that opened it, where the kernel says
  };
  //! The bytes lost since the previous look.
  std::size_t lostSince(const Look& now);

 private:
  std::optional<std::size_t> ourOpening_;
  bool based_ = false;
  std::size_t base_ = 0;
  std::optional<std::size_t> owner_;
};

//! Counts the bytes a hardware input lost in the kernel, and says so. When snd-seq-midi's reader
//! of a keyboard's raw MIDI input runs late, the kernel drops what its buffer has no room for and
//! only counts it ("Overruns" in the device's /proc file); no sequencer client is told. A thread
//! of its own reads that count now and then, never the reader thread nor the UI thread: reading
//! the file waits on the device's open and close. Growth is reported to the sink as InputOverrun.
class RawMidiInputWatch {
 public:
  //! justSubscribed: made on the thread that subscribed to the device's port, right after it
  //! did, so that what the substream lost since our subscription opened it is counted.
  RawMidiInputWatch(const RawMidiSubstream& at, std::string deviceName, InputSink& sink, bool justSubscribed);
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
