#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backends/alsa/rawmidi_proc.h"
#include "backends/alsa/rawmidi_substream.h"

namespace PortkitLib::alsa {

//! The free bytes of one output substream's buffer: its "Avail".
std::optional<std::size_t> rawMidiOutputAvail(std::string_view procText, int subdevice);

//! What a raw MIDI output buffer that cannot be read may take, modelled as the kernel's usual
//! buffer (a page) draining at a MIDI cable's rate, the slowest rate a device drains at. A device
//! with a smaller buffer, or one that drains slower than a cable, can still be overrun.
class CableRateModel {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kBytesPerSecond = 3125;  // 31,250 baud, 10 bits a byte
  static constexpr std::size_t kAssumedBuffer = 4096;

  //! Free bytes at `now`, after `sentSoFar` bytes had been sent through the buffer in all (a
  //! running count; only its growth since the last call matters).
  std::size_t freeBytes(std::uint64_t sentSoFar, Clock::time_point now);
  //! From here on the buffer is taken as full at `now`.
  void assumeFull(std::uint64_t sentSoFar, Clock::time_point now);

 private:
  bool started_ = false;
  double held_ = 0;
  std::uint64_t sentSeen_ = 0;
  Clock::time_point seenAt_;
};

//! The free room of the raw MIDI output buffer behind a hardware port of the sequencer: the
//! kernel's count whenever its /proc file tells it, else the cable-rate model. The file is asked
//! at every look: the kernel lists a new subscription before the buffer is open, and a look that
//! finds no buffer must not pace the device at a cable's rate for as long as it stays connected.
//! One thread.
class RawMidiOutputRoom {
 public:
  explicit RawMidiOutputRoom(const RawMidiSubstream& at) : RawMidiOutputRoom(rawMidiProcPath(at), at.subdevice) {}
  //! Output `subdevice` as the file at procPath tells it.
  RawMidiOutputRoom(std::string procPath, int subdevice) : file_(std::move(procPath)), subdevice_(subdevice) {}

  std::size_t freeBytes(std::uint64_t sentSoFar, CableRateModel::Clock::time_point now);

 private:
  RawMidiProcFile file_;
  int subdevice_;
  //! The last look could not read the kernel's count: the model holds what was sent since.
  bool modelled_ = false;
  CableRateModel model_;
};

}  // namespace PortkitLib::alsa
