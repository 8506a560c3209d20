#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace PortkitLib {

//! When a message arrived at an input, on its MIDI system's own clock, as the backend stamped it
//! (JACK: the frame, with a tag of the client that read it). The ports only carry it along.
using ArrivalTime = std::uint64_t;

//! Carries a message's arrival time from the input it came in at to the output that forwards it,
//! with no change to how the ports are used. The message path takes a message from the input's
//! queue (Dequeue) and sends the same bytes (Send) before it does anything else with either port,
//! so the input notes each timed message it gives up, and the next message an output transmits
//! takes the time along when it is exactly those bytes. Either way that uses the note up: a
//! message is forwarded once, and whatever else an output sends has no arrival time and goes out
//! at once.
//! UI thread only.
class ArrivalRelay {
 public:
  //! The input gave up this message (its whole bytes), which arrived at `arrival` if known.
  void noteTaken(std::string bytes, std::optional<ArrivalTime> arrival) {
    arrival_ = arrival;
    if (arrival_) bytes_ = std::move(bytes);
  }
  //! An output sends these bytes: their arrival time if they are the message noted last.
  std::optional<ArrivalTime> claim(const unsigned char* data, std::size_t size) {
    const bool forwarded = arrival_ && bytes_.size() == size && std::memcmp(bytes_.data(), data, size) == 0;
    const std::optional<ArrivalTime> arrival = forwarded ? arrival_ : std::nullopt;
    arrival_.reset();
    return arrival;
  }

 private:
  std::string bytes_;
  std::optional<ArrivalTime> arrival_;
};

}  // namespace PortkitLib
