#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pass_through_rules.h"

namespace sonvue_test {

//! What the message path must have done once a whole byte stream has been received and drained.
struct Outcome {
  std::vector<std::string> forwarded;  // in order, each once
  std::vector<std::string> lines;      // display lines, without line ends
  std::int32_t duplicateCount = 0;
  std::string lastSysEx;               // the latest whole SysEx, dropped or not
  std::array<std::array<bool, 128>, 16> sounding{};
  bool malformedInputDropped = false;  // stray data, a cut-off message or a lone F7 was discarded
};

//! Worked out from the stream alone, without the code under test: a plain re-parse of the bytes,
//! then each whole message in order through the pass-through's rules (pass_through_rules.h). A
//! message still open at the end of the stream (a SysEx without its F7) has not arrived yet and
//! counts for nothing.
Outcome Expect(std::string_view stream, const Options& options, bool outputOpen);

}  // namespace sonvue_test
