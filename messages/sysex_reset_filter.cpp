#include "messages/sysex_reset_filter.h"

#include <array>

namespace {

struct ResetWindow {
  std::size_t offset;  // from the F0 byte
  std::string_view bytes;
};

constexpr std::array<ResetWindow, 4> kResetWindows{{
    {5, std::string_view("\x40\x00\x7F", 3)},  // GS reset, address 40 00 7F
    {1, std::string_view("\x7E\x7F", 2)},      // Universal Non-Real-Time to all devices (GM System On)
    {4, std::string_view("\x00\x00\x7E", 3)},  // XG System On, address 00 00 7E
    {5, std::string_view("\x00\x00\x7F", 3)},  // GS system mode set, address 00 00 7F
}};

}  // namespace

bool IsResetSysEx(std::string_view sysEx) {
  for (const auto& window : kResetWindows) {
    if (sysEx.size() >= window.offset + window.bytes.size() &&
        sysEx.substr(window.offset, window.bytes.size()) == window.bytes)
      return true;
  }
  return false;
}
