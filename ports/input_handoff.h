#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ports/arrival_relay.h"
#include "ports/port_failure.h"
#include "ports/spsc_byte_ring.h"
#include "ports/wake_signal.h"

namespace PortkitLib {

//! Carries what an input receives from the MIDI system's thread (JACK's real-time process thread,
//! an ALSA reader thread) to the UI thread, without allocating, locking or blocking on the
//! MIDI side:
//! - bytes go into a preallocated ring as chunks behind a 2-byte header (14-bit length, a flag
//!   that marks a gap before the chunk, a flag for an arrival time) and the chunk's arrival time
//!   (8 bytes) when the backend gave one; a delivery that does not fit whole is counted as lost,
//!   never cut, and the next chunk carries the gap flag so the reader can restart its parsing;
//! - one error at a time waits in a fixed slot; errors that find it taken are counted;
//! - a counted failure adds its count to those not yet taken, which make one report of their sum,
//!   its sentence made on the UI side; the first kind posted is the only one a hand-off carries
//!   (another is counted as an error that found the slot taken);
//! - the UI thread is woken through a WakeSignal it listens to (wakeFd), written at most once
//!   until it is acknowledged.
//! The MIDI side (post*) is for one thread at a time; the UI side (the rest) for one other thread.
class InputHandOff {
 public:
  //! Default capacity: one second at the highest rate a backend delivers. JACK moves at most one
  //! MIDI port buffer per cycle into an input (32 KiB in JACK2; close to all of it MIDI bytes when
  //! it carries SysEx); at 48 kHz and 256 frames that is 187.5 cycles x 32 KiB = 6 MiB per second,
  //! delivered as one chunk per frame that has events (10 header bytes each: at most 48,000 a
  //! second, 0.5 MB). ALSA's sequencer hands over one event at a time, untimed: a million 3-byte
  //! events per second take 5 MB with their headers. 8 MiB holds either with room to spare.
  static constexpr std::size_t kDefaultCapacity = std::size_t{8} << 20;
  static constexpr std::size_t kMaxErrorText = 240;

  struct Loss {
    std::uint64_t bytes = 0;
    std::uint64_t messages = 0;  // status bytes among the lost bytes: messages that began there
  };

  explicit InputHandOff(std::size_t capacity = kDefaultCapacity);
  InputHandOff(const InputHandOff&) = delete;
  InputHandOff& operator=(const InputHandOff&) = delete;

  //! MIDI side: queues the bytes whole, with the time they arrived at if known, or counts them as
  //! lost when they do not fit. Wakes the UI.
  void postBytes(const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival = std::nullopt);
  //! MIDI side (any thread): keeps the failure for the UI if the slot is free, else counts it.
  //! Copies the sentence into the slot: allocates nothing.
  void postError(const PortFailure& failure);
  //! MIDI side (any thread): adds `times` to the count of the failure waiting for the UI.
  //! Allocates nothing: the sentence is made when it is taken.
  void postCountedError(const CountedFailure& failure, std::uint64_t times);

  //! UI side: readable once a wake is pending. Watch it (QSocketNotifier) and acknowledgeWake().
  int wakeFd() const { return wakeFd_; }
  //! UI side: clears the pending wake, so the next post wakes again. Call before taking.
  void acknowledgeWake();
  //! UI side: hands queued chunks to onBytes(data, size, arrival) in order while more() holds
  //! (checked before each chunk; arrival is a std::optional<ArrivalTime>, once or twice per chunk
  //! around the ring's wrap); onGap() comes first for a chunk that follows lost bytes. Returns the
  //! number of bytes taken.
  template <typename OnBytes, typename OnGap, typename More>
  std::size_t take(OnBytes&& onBytes, OnGap&& onGap, More&& more);
  //! UI side: hands over every queued chunk.
  template <typename OnBytes, typename OnGap>
  std::size_t take(OnBytes&& onBytes, OnGap&& onGap) {
    return take(onBytes, onGap, [] { return true; });
  }
  //! UI side: what was lost since the last call.
  Loss takeLoss();
  //! UI side: the failure in the slot, with a note of how many more were dropped, then the
  //! counted failure with its count; nullopt once neither waits.
  std::optional<PortFailure> takeError();

 private:
  static constexpr std::uint16_t kGapFlag = 0x8000;
  static constexpr std::uint16_t kTimedFlag = 0x4000;
  static constexpr std::size_t kMaxChunk = 0x3FFF;
  static constexpr std::size_t kHeader = 2;
  static constexpr std::size_t kTimeBytes = sizeof(ArrivalTime);

  std::optional<PortFailure> takeCountedError();

  SpscByteRing ring_;
  WakeSignal wake_;
  int wakeFd_ = -1;  //!< the UI side's listener of wake_
  // MIDI side.
  bool gapBeforeNextChunk_ = false;
  std::atomic<std::uint64_t> lostBytes_{0};
  std::atomic<std::uint64_t> lostMessages_{0};
  // UI side.
  Loss reported_;

  // The error slot: Empty -> Writing (one poster won) -> Full -> Empty (taken by the UI).
  enum SlotState : int { kEmpty, kWriting, kFull };
  std::atomic<int> errorState_{kEmpty};
  ErrorCode errorCode_ = ErrorCode::Notice;
  std::size_t errorLength_ = 0;
  std::array<char, kMaxErrorText> errorText_{};
  std::atomic<std::uint64_t> droppedErrors_{0};
  // The counted failure: its kind, fixed by the first post, and the count not yet taken.
  std::atomic<const CountedFailure*> countedKind_{nullptr};
  std::atomic<std::uint64_t> countedTimes_{0};
};

template <typename OnBytes, typename OnGap, typename More>
std::size_t InputHandOff::take(OnBytes&& onBytes, OnGap&& onGap, More&& more) {
  std::size_t taken = 0;
  std::size_t available = ring_.readSpace();
  while (available >= kHeader && more()) {
    unsigned char header[kHeader];
    ring_.peek(header, kHeader);
    const std::uint16_t word = static_cast<std::uint16_t>(header[0] | header[1] << 8);
    const std::size_t size = word & kMaxChunk;
    std::optional<ArrivalTime> arrival;
    if (word & kTimedFlag) {
      ArrivalTime time = 0;
      ring_.peek(&time, kTimeBytes, kHeader);
      arrival = time;
    }
    const std::size_t headerSize = kHeader + (arrival ? kTimeBytes : 0);
    if (word & kGapFlag) onGap();
    ring_.visit(size, headerSize, [&](const unsigned char* data, std::size_t length) { onBytes(data, length, arrival); });
    ring_.advance(headerSize + size);
    available -= headerSize + size;
    taken += size;
  }
  return taken;
}

}  // namespace PortkitLib
