// What a misbehaving or cut-off device stream does to the whole path: whole messages go through
// unchanged, broken ones are dropped with a report and never passed on in part.
#include <gtest/gtest.h>

#include "tests/support/path_fixture.h"

using PortkitLib::ErrorCode;
using PortkitLib::MIDIInput;
using PortkitLib::PortCommand;
using sonvue_test::bytes;
using sonvue_test::settle;

namespace {

class BadInputTest : public testing::Test, protected sonvue_test::PathFixture {
 protected:
  // Only the code of each Error is kept, in order of arrival; its sentence is ignored, so these
  // tests do not depend on the wording.
  BadInputTest() {
    QObject::connect(&input, &MIDIInput::Error, [this](std::int16_t code, const QString&) { reports.push_back(code); });
  }

  std::vector<int> reports;
};

// One device stream and its expected outcome: forwarded has one entry per message at the synth,
// lines the host's text for the same messages.
struct BadStreamCase {
  const char* name;
  std::string played;
  std::vector<std::string> forwarded;
  std::vector<std::string> lines;
  bool reported;  // something was dropped, and said so
};
// GoogleTest finds this by name and argument type, and prints the case name instead of raw bytes.
void PrintTo(const BadStreamCase& c, std::ostream* os) { *os << c.name; }

class BadStreamTest : public BadInputTest, public testing::WithParamInterface<BadStreamCase> {};

TEST_P(BadStreamTest, BrokenPartsAreDroppedAndTheRestPassesWhole) {
  const auto& c = GetParam();
  playAndDrain(c.played);
  EXPECT_EQ(synthGot(), c.forwarded);
  EXPECT_EQ(host.lines, c.lines);
  if (c.reported) {
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(reports.empty());
    for (int code : reports) EXPECT_EQ(code, static_cast<int>(ErrorCode::Notice)) << "never shown";
  } else {
    EXPECT_TRUE(reports.empty());
  }
  EXPECT_EQ(state.SysExBuffer, "") << "a broken SysEx never becomes the latest SysEx";
  EXPECT_EQ(input.QueuedCount(), 0);
}

// Data bytes need a status in force: once F7 or F4 has ended the running status of 90, 3E 64
// belongs to nothing and is dropped. A cut-off 90 3C must not count as a held key: the first whole
// note after it passes and the second is the dropped repeat. Real-time bytes may stand inside a
// message, so F9 and FD disappear without a report.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStreamTest,
    testing::Values(
        BadStreamCase{"StrayDataBeforeAnyStatus", bytes({0x01, 0x3C, 0x64, 0x90, 0x3C, 0x64}),
                      {bytes({0x90, 0x3C, 0x64})}, {"90 3C 64"}, true},
        BadStreamCase{"ResetCutOffByANoteIsNeverSent", bytes({0xF0, 0x7E, 0x7F, 0x09, 0x90, 0x3C, 0x64}),
                      {bytes({0x90, 0x3C, 0x64})}, {"90 3C 64"}, true},
        BadStreamCase{"LoneEndOfSysExEndsRunningStatus", bytes({0x90, 0x3C, 0x64, 0xF7, 0x3E, 0x64}),
                      {bytes({0x90, 0x3C, 0x64})}, {"90 3C 64"}, true},
        BadStreamCase{"HalfANoteOnDoesNotMarkTheKey",
                      bytes({0x90, 0x3C, 0x90, 0x3C, 0x64, 0x90, 0x3C, 0x64}),
                      {bytes({0x90, 0x3C, 0x64})}, {"90 3C 64"}, true},
        BadStreamCase{"UndefinedCommonStatusEndsRunningStatus", bytes({0x90, 0x3C, 0x64, 0xF4, 0x3E, 0x64, 0xF5}),
                      {bytes({0x90, 0x3C, 0x64})}, {"90 3C 64"}, true},
        BadStreamCase{"UndefinedRealTimeInsideANoteLeavesItWhole", bytes({0x90, 0xF9, 0x3C, 0xFD, 0x64}),
                      {bytes({0x90, 0x3C, 0x64})}, {"90 3C 64"}, false}),
    [](const testing::TestParamInfo<BadStreamCase>& info) { return info.param.name; });

TEST_F(BadInputTest, UnterminatedSysExWaitsForItsEndAndIsForgottenWhenTheInputCloses) {
  playAndDrain(bytes({0xF0, 0x43, 0x10}));
  EXPECT_TRUE(synthGot().empty());
  EXPECT_TRUE(reports.empty()) << "not broken yet: the rest may still come";
  EXPECT_TRUE(host.lines.empty());

  input.setPortCommand(PortCommand::Stop);
  input.setPortCommand(PortCommand::Close);
  openBoth();
  // 4C F7 would complete the earlier F0 43 10 if closing had kept it; with that start forgotten it
  // is stray data, and only the note passes.
  playAndDrain(bytes({0x4C, 0xF7, 0x90, 0x3C, 0x64}));  // its tail, after the reopen
  EXPECT_EQ(synthGot(), std::vector<std::string>{bytes({0x90, 0x3C, 0x64})});
  EXPECT_FALSE(reports.empty());
  EXPECT_EQ(state.SysExBuffer, "");
}

TEST_F(BadInputTest, BytesLostWhileStoppedNeverSpliceAMessage) {
  playAndDrain(bytes({0xF0, 0x43, 0x10}));
  input.setPortCommand(PortCommand::Stop);
  play(bytes({0x4C, 0xF7, 0x90, 0x3C, 0x64}));  // sent while stopped: never queued
  input.setPortCommand(PortCommand::Start);
  // Had the old start been kept, 05 F7 would make F0 43 10 05 F7, a SysEx missing its 4C. Key 3E
  // tells this note from the 3C played while stopped.
  playAndDrain(bytes({0x05, 0xF7, 0x90, 0x3E, 0x64}));
  EXPECT_EQ(synthGot(), std::vector<std::string>{bytes({0x90, 0x3E, 0x64})});
  EXPECT_EQ(state.SysExBuffer, "");
}

TEST_F(BadInputTest, OneMebibyteSysExWithRealTimeInsideIsForwardedWhole) {
  std::string dump = bytes({0xF0, 0x43, 0x00, 0x09});
  // The remainder stays below 128, so no filler byte reads as a status; 31 is odd, so all 128
  // values come round and a lost or swapped byte shows.
  for (int i = 0; i < 1024 * 1024; ++i) dump.push_back(static_cast<char>(i * 31 % 128));
  dump.push_back('\xF7');
  // Pieces of uneven size, a clock byte between each, as a busy device sends them.
  std::size_t at = 0;
  // Sizes run 1, 4, 13, 40, 121 and so on, up to 4093 at most; the + 1 rules out an empty piece,
  // which would stall the loop.
  for (std::size_t piece = 1; at < dump.size(); piece = piece * 3 % 4093 + 1) {
    play(dump.substr(at, piece) + '\xF8');
    at += piece;
  }
  play(bytes({0x90, 0x3C, 0x64}));
  settle();
  EXPECT_EQ(synthGot(), (std::vector<std::string>{dump, bytes({0x90, 0x3C, 0x64})}));
  EXPECT_EQ(host.lines, (std::vector<std::string>{"SYSEX", "90 3C 64"}));
  EXPECT_EQ(state.SysExBuffer, dump);
  EXPECT_TRUE(reports.empty());
}

TEST_F(BadInputTest, RunawaySysExIsDroppedAndTheStreamRecovers) {
  const std::string endless(64 * 1024, '\x11');
  play(bytes({0xF0, 0x43}));
  for (int i = 0; i < 17 * 16; ++i) play(endless);  // 17 MiB without an F7
  // The F7 ends a SysEx already given up, so nothing is forwarded for it; the note brings its own
  // status and passes.
  play(bytes({0xF7, 0x90, 0x3C, 0x64}));
  settle();
  EXPECT_EQ(synthGot(), std::vector<std::string>{bytes({0x90, 0x3C, 0x64})});
  EXPECT_EQ(host.lines, std::vector<std::string>{"90 3C 64"});
  EXPECT_FALSE(reports.empty());
}

TEST_F(BadInputTest, ValuesAtTheirLimitsPassUnchanged) {
  const std::vector<std::string> played{
      bytes({0x90, 0, 127}),    bytes({0x9F, 127, 1}),   bytes({0x90, 0, 127}),  // a repeat: dropped
      bytes({0x9F, 127, 0}),    bytes({0x80, 0, 127}),   bytes({0x8F, 127, 0}),
      bytes({0xE0, 0, 0}),      bytes({0xEF, 127, 127}), bytes({0xE8, 0, 64}),
      bytes({0xBF, 127, 127}),  bytes({0xAF, 0, 0}),     bytes({0xCF, 127}),
      bytes({0xD0, 0})};
  std::string stream;
  for (const auto& message : played) stream += message;
  playAndDrain(stream);

  std::vector<std::string> expected = played;
  // Index 2 is the second 90 0 127, dropped because key 0 is still held from the first.
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(synthGot(), expected);
  // Values are hex without leading zeros, so 64 reads 40, and a two-byte message shows 0 for the
  // data byte it lacks: CF 127 becomes CF 7F 0.
  EXPECT_EQ(host.lines,
            (std::vector<std::string>{"90 0 7F", "9F 7F 1", "9F 7F 0", "80 0 7F", "8F 7F 0", "E0 0 0",
                                      "EF 7F 7F", "E8 0 40", "BF 7F 7F", "AF 0 0", "CF 7F 0", "D0 0 0"}));
  EXPECT_EQ(state.DuplicateCount, 1);
  EXPECT_EQ(state.NoteTable[0][0], 0);
  // In MIDI a Note On with velocity 0 releases the key, so 8F 127 0 is a second release, forwarded
  // all the same.
  EXPECT_EQ(state.NoteTable[15][127], 0);
}

}  // namespace
