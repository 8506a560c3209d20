#pragma once

// Message streams for the benchmarks. Every stream passes both filters, so each message is
// forwarded and counts: Note On/Off pairs never repeat a sounding key, and the SysEx is no reset.

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/sysex_builders.h"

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

//! One SysEx of exactly size bytes (F0, data, F7), never a reset.
inline std::string sysEx(std::size_t size) {
  const sonvue_test::Bytes m = sonvue_test::sysex::dump(size);
  return {m.begin(), m.end()};
}

}  // namespace bench
