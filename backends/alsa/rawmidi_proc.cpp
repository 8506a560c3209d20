/*
 * Reads a raw MIDI device's /proc text through a descriptor kept open between reads, and picks
 * single numbers out of it by section and field. The view read() returns points into the object's
 * own buffer, so it must be parsed before the next read() overwrites it. Failures, from opening
 * the file to a malformed number, come out as nullopt.
 */
#include "backends/alsa/rawmidi_proc.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <utility>

namespace PortkitLib::alsa {

namespace {

// Enough for the 16 substreams each way a USB interface may have.
constexpr std::size_t kProcTextCapacity = 16384;

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The whole text must be digits: "4096" gives 4096, while "", "-1", "12 B" or a value too large
// for size_t gives nullopt.
std::optional<std::size_t> number(std::string_view s) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::size_t> rawMidiProcField(std::string_view procText, std::string_view stream, int subdevice,
                                            std::string_view field) {
  const std::string heading = std::string(stream) + " " + std::to_string(subdevice);
  bool inSection = false;
  while (!procText.empty()) {
    const auto end = procText.find('\n');
    const std::string_view line = procText.substr(0, end);
    // On a last line without a newline, end + 1 would wrap to 0 and the loop would never finish.
    procText.remove_prefix(end == std::string_view::npos ? procText.size() : end + 1);
    // A section's lines are indented; the next section's heading is not.
    if (!line.empty() && line.front() != ' ' && line.front() != '\t') {
      // A field missing from this section must not be taken from the next substream's.
      if (inSection) return std::nullopt;
      inSection = trimmed(line) == heading;
      continue;
    }
    if (!inSection) continue;
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && trimmed(line.substr(0, colon)) == field)
      return number(trimmed(line.substr(colon + 1)));
  }
  return std::nullopt;
}

std::string rawMidiProcPath(const RawMidiSubstream& at) {
  return "/proc/asound/card" + std::to_string(at.card) + "/midi" + std::to_string(at.device);
}

RawMidiProcFile::RawMidiProcFile(std::string path) : path_(std::move(path)) {
  text_.resize(kProcTextCapacity);
}

RawMidiProcFile::~RawMidiProcFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The kernel makes the text anew for every read from the start of the file.
std::optional<std::string_view> RawMidiProcFile::read() {
  if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return std::nullopt;
  const ssize_t n = ::pread(fd_, text_.data(), text_.size(), 0);
  if (n <= 0) {
    ::close(fd_);
    // Makes the next read() open the path again, and keeps the destructor from closing the number
    // twice.
    fd_ = -1;
    return std::nullopt;
  }
  return std::string_view(text_.data(), static_cast<std::size_t>(n));
}

}  // namespace PortkitLib::alsa
