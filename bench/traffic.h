#pragma once

// Message streams for the benchmarks. Every stream passes both filters, so each message is
// forwarded and counts: Note On/Off pairs never repeat a sounding key, and the SysEx is no reset.

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

//! At least count messages, as Note On, Control Change, Note Off for one key after another, each
//! as the raw bytes one device callback would deliver. Every key is released again, so the stream
//! can be played any number of times without tripping the duplicate-note guard.
inline std::vector<std::string> channelMessages(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; out.size() < count; ++i) {
    const char key = static_cast<char>(i % 128);
    out.push_back({'\x90', key, 100});
    out.push_back({'\xB0', 7, key});
    out.push_back({'\x80', key, 64});
  }
  return out;
}

//! One SysEx of exactly size bytes (F0, data, F7); a manufacturer message, not a reset.
inline std::string sysEx(std::size_t size) {
  std::string m(size, '\0');
  m.front() = '\xF0';
  m[1] = 0x41;  // a manufacturer id; bytes 2-7 then differ from every reset pattern
  for (std::size_t i = 2; i + 1 < size; ++i) m[i] = static_cast<char>(0x10 + i % 0x60);
  m.back() = '\xF7';
  return m;
}

}  // namespace bench
