/*
 * Moves data from the MIDI side to the UI side by separate routes: bytes through a ring, one error
 * through a slot guarded by errorState_, and a repeated failure through a counter. Losses are kept
 * as running totals beside them. A post wakes the UI side after its data is in place.
 */
#include "ports/input_handoff.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace PortkitLib {

InputHandOff::InputHandOff(std::size_t capacity) : ring_(capacity) {
  wakeFd_ = wake_.subscribe();
  if (wakeFd_ < 0) throw std::runtime_error("eventfd failed: the input cannot wake the program");
}

void InputHandOff::postBytes(const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival) {
  if (size == 0) return;
  // Rounds up: 20,000 bytes make 2 chunks of at most 16,383, which need 20,004 bytes of ring
  // untimed or 20,020 timed.
  const std::size_t chunks = (size + kMaxChunk - 1) / kMaxChunk;
  const std::size_t headerSize = kHeader + (arrival ? kTimeBytes : 0);
  if (size + chunks * headerSize > ring_.writeSpace()) {
    std::uint64_t statusBytes = 0;
    // F7 ends a SysEx rather than beginning a message, so F0 to F7 counts once and a piece from
    // its middle counts as none.
    for (std::size_t i = 0; i < size; ++i) statusBytes += data[i] >= 0x80 && data[i] != 0xF7;
    // Added before lostBytes_, whose release lets takeLoss() see at least the messages that belong
    // to the bytes it reads.
    lostMessages_.fetch_add(statusBytes, std::memory_order_relaxed);
    lostBytes_.fetch_add(size, std::memory_order_release);
    gapBeforeNextChunk_ = true;
    wake_.notify();
    return;
  }
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min(kMaxChunk, size - done);
    const auto word =
        static_cast<std::uint16_t>(piece | (gapBeforeNextChunk_ ? kGapFlag : 0) | (arrival ? kTimedFlag : 0));
    const unsigned char header[kHeader] = {static_cast<unsigned char>(word & 0xFF),
                                           static_cast<unsigned char>(word >> 8)};
    ring_.write(header, kHeader);
    if (arrival) ring_.write(&*arrival, kTimeBytes);
    ring_.write(data + done, piece);
    gapBeforeNextChunk_ = false;
    done += piece;
  }
  ring_.commit();
  wake_.notify();
}

void InputHandOff::postError(const PortFailure& failure) {
  // Only the poster that moves the slot from kEmpty to kWriting may touch its fields.
  int expected = kEmpty;
  if (!errorState_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) {
    droppedErrors_.fetch_add(1, std::memory_order_relaxed);
    wake_.notify();
    return;
  }
  errorCode_ = failure.code;
  errorLength_ = std::min(failure.sentence.size(), errorText_.size());
  std::memcpy(errorText_.data(), failure.sentence.data(), errorLength_);
  // Publishes the code, length and text written above to takeError().
  errorState_.store(kFull, std::memory_order_release);
  wake_.notify();
}

void InputHandOff::postCountedError(const CountedFailure& failure, std::uint64_t times) {
  // A failed exchange stores the current kind here, so a repeat of that kind still adds to the
  // count.
  const CountedFailure* carried = nullptr;
  // The kind is published by the count's release below, which the UI side acquires.
  if (countedKind_.compare_exchange_strong(carried, &failure, std::memory_order_relaxed) || carried == &failure)
    countedTimes_.fetch_add(times, std::memory_order_release);
  else
    droppedErrors_.fetch_add(1, std::memory_order_relaxed);
  wake_.notify();
}

void InputHandOff::acknowledgeWake() { wake_.acknowledge(wakeFd_); }

InputHandOff::Loss InputHandOff::takeLoss() {
  Loss now;
  now.bytes = lostBytes_.load(std::memory_order_acquire);
  now.messages = lostMessages_.load(std::memory_order_relaxed);
  // The totals are never set back, so the MIDI side only ever adds: 300 bytes now after 100
  // reported gives 200.
  const Loss since{now.bytes - reported_.bytes, now.messages - reported_.messages};
  reported_ = now;
  return since;
}

std::optional<PortFailure> InputHandOff::takeError() {
  if (errorState_.load(std::memory_order_acquire) != kFull) return takeCountedError();
  PortFailure out{errorCode_, std::string(errorText_.data(), errorLength_)};
  // Frees the slot only after the copy, since a poster may overwrite it from here on.
  errorState_.store(kEmpty, std::memory_order_release);
  if (const auto dropped = droppedErrors_.exchange(0, std::memory_order_relaxed))
    out.sentence += " (" + std::to_string(dropped) + " further reports of the MIDI system were dropped)";
  return out;
}

std::optional<PortFailure> InputHandOff::takeCountedError() {
  // Reading and zeroing in one step loses no concurrent post. A count above 0 also means the kind
  // is set, so the pointer below is not null.
  const std::uint64_t times = countedTimes_.exchange(0, std::memory_order_acquire);
  if (times == 0) return std::nullopt;
  const CountedFailure& failure = *countedKind_.load(std::memory_order_relaxed);
  return PortFailure{failure.code, failure.sentence(times)};
}

}  // namespace PortkitLib
