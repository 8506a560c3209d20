#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace PortkitLib {

//! The free bytes of one output substream's buffer in the text of /proc/asound/card<C>/midi<D>:
//! the "Avail" line of its "Output <subdevice>" section. nullopt when there is no such section or
//! the substream is closed (the kernel then shows no buffer).
std::optional<std::size_t> rawMidiOutputAvail(std::string_view procText, int subdevice);

//! What a raw MIDI output buffer that cannot be read may take, modelled as the kernel's usual
//! buffer (a page) draining at a MIDI cable's rate: the slowest any device drains, so that it is
//! never overrun, whatever it is.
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
//! kernel's count while its /proc file tells it, else the cable-rate model. snd-seq-midi numbers
//! its ports device * 32 + subdevice. Owns the open /proc file; one thread.
class RawMidiOutputRoom {
 public:
  RawMidiOutputRoom(int card, int sequencerPort);
  ~RawMidiOutputRoom();
  RawMidiOutputRoom(const RawMidiOutputRoom&) = delete;
  RawMidiOutputRoom& operator=(const RawMidiOutputRoom&) = delete;

  std::size_t freeBytes(std::uint64_t sentSoFar, CableRateModel::Clock::time_point now);

 private:
  std::optional<std::size_t> readAvail();

  int fd_ = -1;
  int subdevice_;
  std::string text_;
  CableRateModel model_;
};

}  // namespace PortkitLib
