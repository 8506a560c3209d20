#include "backends/alsa/rawmidi_output_room.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace PortkitLib {

namespace {

// snd-seq-midi gives each raw MIDI device of a card 256 / 8 port numbers, one for each subdevice.
constexpr int kPortsPerDevice = 32;
// Enough for the 16 substreams each way a USB interface may have.
constexpr std::size_t kProcTextCapacity = 16384;

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::optional<std::size_t> number(std::string_view s) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::size_t> rawMidiOutputAvail(std::string_view procText, int subdevice) {
  const std::string heading = "Output " + std::to_string(subdevice);
  bool inSection = false;
  while (!procText.empty()) {
    const auto end = procText.find('\n');
    const std::string_view line = procText.substr(0, end);
    procText.remove_prefix(end == std::string_view::npos ? procText.size() : end + 1);
    // A section's lines are indented; the next section's heading is not.
    if (!line.empty() && line.front() != ' ' && line.front() != '\t') {
      if (inSection) return std::nullopt;
      inSection = trimmed(line) == heading;
      continue;
    }
    if (!inSection) continue;
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && trimmed(line.substr(0, colon)) == "Avail")
      return number(trimmed(line.substr(colon + 1)));
  }
  return std::nullopt;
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

RawMidiOutputRoom::RawMidiOutputRoom(int card, int sequencerPort) : subdevice_(sequencerPort % kPortsPerDevice) {
  const std::string path = "/proc/asound/card" + std::to_string(card) + "/midi" +
                           std::to_string(sequencerPort / kPortsPerDevice);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  text_.resize(kProcTextCapacity);
  // Not a raw MIDI output we can follow: modelled from the start, from an empty buffer.
  if (fd_ >= 0 && !readAvail()) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawMidiOutputRoom::~RawMidiOutputRoom() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t RawMidiOutputRoom::freeBytes(std::uint64_t sentSoFar, CableRateModel::Clock::time_point now) {
  if (fd_ >= 0) {
    if (const auto avail = readAvail()) return *avail;
    // The device is going away (its file answers EIO) or the substream closed: the model from
    // here on, starting from a buffer that may be full.
    ::close(fd_);
    fd_ = -1;
    model_.assumeFull(sentSoFar, now);
  }
  return model_.freeBytes(sentSoFar, now);
}

// The kernel makes the text anew for every read from the start of the file.
std::optional<std::size_t> RawMidiOutputRoom::readAvail() {
  const ssize_t n = ::pread(fd_, text_.data(), text_.size(), 0);
  if (n <= 0) return std::nullopt;
  return rawMidiOutputAvail(std::string_view(text_.data(), static_cast<std::size_t>(n)), subdevice_);
}

}  // namespace PortkitLib
