#include "backends/alsa/rawmidi_output_room.h"

#include <algorithm>
#include <utility>

namespace PortkitLib::alsa {

std::optional<std::size_t> rawMidiOutputAvail(std::string_view procText, int subdevice) {
  return rawMidiProcField(procText, "Output", subdevice, "Avail");
}

std::size_t CableRateModel::freeBytes(std::uint64_t sentSoFar, Clock::time_point now) {
  if (!started_) {
    started_ = true;
    sentSeen_ = sentSoFar;
    seenAt_ = now;
  }
  const double drained = std::chrono::duration<double>(now - seenAt_).count() * kBytesPerSecond;
  held_ = std::max(0.0, held_ + static_cast<double>(sentSoFar - sentSeen_) - drained);
  sentSeen_ = sentSoFar;
  seenAt_ = now;
  const double room = static_cast<double>(kAssumedBuffer) - held_;
  return room > 0 ? static_cast<std::size_t>(room) : 0;
}

void CableRateModel::assumeFull(std::uint64_t sentSoFar, Clock::time_point now) {
  started_ = true;
  held_ = static_cast<double>(kAssumedBuffer);
  sentSeen_ = sentSoFar;
  seenAt_ = now;
}

std::size_t RawMidiOutputRoom::freeBytes(std::uint64_t sentSoFar, CableRateModel::Clock::time_point now) {
  const auto text = file_.read();
  if (const auto avail = text ? rawMidiOutputAvail(*text, subdevice_) : std::nullopt) {
    modelled_ = false;
    return *avail;
  }
  // No buffer to be seen (not open yet, or the device is going away): modelled until it shows,
  // starting from a buffer that may be full.
  if (!std::exchange(modelled_, true)) model_.assumeFull(sentSoFar, now);
  return model_.freeBytes(sentSoFar, now);
}

}  // namespace PortkitLib::alsa
