/*
 * Feeds raw MIDI bytes to a MidiStreamParser in chosen pieces and checks which whole messages come
 * out, in what order, and how often something is dropped. The table cases go through parse(),
 * which keeps one parser across the pieces of a case, so a message or running status may span
 * them. The two tests at the end cover a SysEx of about a megabyte and a reset in mid-message, the
 * latter driving the parser directly because parse() never resets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/midi_stream_parser.h"

using midi::MidiStreamParser;

namespace {

// drops counts calls of the drop callback, not bytes: the stray run 62, 100 before 0xF6 counts as
// one.
struct Parsed {
  std::vector<std::string> messages;
  int drops = 0;
};

// Feeds each piece separately, as a MIDI system hands them over.
Parsed parse(const std::vector<std::string>& pieces) {
  Parsed result;
  // Both callbacks write to result by reference, so it has to be declared before the parser and
  // outlive it.
  MidiStreamParser parser([&](std::string&& m) { result.messages.push_back(std::move(m)); },
                          [&](const std::string&) { ++result.drops; });
  for (const auto& piece : pieces)
    parser.feed(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  return result;
}

// Built from a list rather than a string literal because MIDI data may hold 0x00, which would end
// a literal early. Values above 127 may turn negative as char, but parse() reads them back as
// unsigned bytes.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct ParserCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> messages;
  int drops;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParserCase.
void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }  // short ctest names

class StreamParserTest : public testing::TestWithParam<ParserCase> {};

TEST_P(StreamParserTest, SplitsIntoWholeMessages) {
  const auto& c = GetParam();
  const Parsed parsed = parse(c.pieces);
  EXPECT_EQ(parsed.messages, c.messages);
  EXPECT_EQ(parsed.drops, c.drops);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. In the stray-data case, 1, 2, 3 is one drop and the lone 0xF7 the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamParserTest,
    testing::Values(
        ParserCase{"ChannelMessagesOfEachLength",
                   {bytes({0x90, 60, 100, 0xC0, 5, 0xE0, 0, 64})},
                   {bytes({0x90, 60, 100}), bytes({0xC0, 5}), bytes({0xE0, 0, 64})},
                   0},
        ParserCase{"RunningStatusIsExpanded",
                   {bytes({0x90, 60, 100, 62, 100}), bytes({64, 0})},
                   {bytes({0x90, 60, 100}), bytes({0x90, 62, 100}), bytes({0x90, 64, 0})},
                   0},
        ParserCase{"MessageSplitAcrossPieces",
                   {bytes({0xB0, 7}), bytes({127})},
                   {bytes({0xB0, 7, 127})},
                   0},
        ParserCase{"SysExInPiecesBecomesOne",
                   {bytes({0xF0, 0x41, 0x10}), bytes({0x42, 0x12}), bytes({0x40, 0x00, 0x7F, 0xF7})},
                   {bytes({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0xF7})},
                   0},
        ParserCase{"RealTimeInsideMessagesComesOutFirstAndLeavesThemWhole",
                   {bytes({0x90, 0xF8, 60, 0xFE, 100, 0xF0, 1, 0xF8, 2, 0xF7})},
                   {bytes({0xF8}), bytes({0xFE}), bytes({0x90, 60, 100}), bytes({0xF8}),
                    bytes({0xF0, 1, 2, 0xF7})},
                   0},
        ParserCase{"SystemCommonCancelsRunningStatus",
                   {bytes({0x90, 60, 100, 0xF1, 0x23, 62, 100, 0xF6})},
                   {bytes({0x90, 60, 100}), bytes({0xF1, 0x23}), bytes({0xF6})},
                   1},
        ParserCase{"SysExCutOffByStatusIsDropped",
                   {bytes({0xF0, 0x7E, 0x7F, 0x90, 60, 100})},
                   {bytes({0x90, 60, 100})},
                   1},
        ParserCase{"SysExCutOffByAnotherSysExIsDropped",
                   {bytes({0xF0, 1, 2, 0xF0, 3, 0xF7})},
                   {bytes({0xF0, 3, 0xF7})},
                   1},
        ParserCase{"IncompleteChannelMessageCutOffIsDropped",
                   {bytes({0x90, 60, 0x80, 60, 0})},
                   {bytes({0x80, 60, 0})},
                   1},
        ParserCase{"StrayDataAndStrayEndOfSysExAreDropped",
                   {bytes({1, 2, 3, 0xF7, 0x80, 1, 2})},
                   {bytes({0x80, 1, 2})},
                   2},
        ParserCase{"UnterminatedSysExWaitsForItsEnd",
                   {bytes({0xF0, 1, 2})},
                   {},
                   0}),
    [](const testing::TestParamInfo<ParserCase>& info) { return info.param.name; });

TEST(StreamParser, LongSysExInSmallPiecesArrivesWholeAndUnchanged) {
  std::string sysex = bytes({0xF0, 0x43});
  // The modulo keeps the payload below 0x80; a higher byte would be a status and cut the SysEx
  // off.
  for (int i = 0; i < 1024 * 1024; ++i) sysex.push_back(static_cast<char>(i % 128));
  sysex.push_back('\xF7');
  std::vector<std::string> pieces;
  // The 1048579 bytes make 4096 full pieces and a last one of 3, as substr stops at the end.
  for (std::size_t at = 0; at < sysex.size(); at += 256) pieces.push_back(sysex.substr(at, 256));

  const Parsed parsed = parse(pieces);
  // Stops the test here if nothing arrived, since messages[0] would then be out of range.
  ASSERT_EQ(parsed.messages.size(), 1u);
  EXPECT_EQ(parsed.messages[0], sysex);
  EXPECT_EQ(parsed.drops, 0);
}

TEST(StreamParser, ResetForgetsAMessageInProgress) {
  std::vector<std::string> got;
  MidiStreamParser parser([&](std::string&& m) { got.push_back(std::move(m)); }, [](const std::string&) {});
  const std::string start = bytes({0xF0, 1, 2});
  parser.feed(reinterpret_cast<const unsigned char*>(start.data()), start.size());
  parser.reset();
  // With the SysEx forgotten, 3 and 0xF7 belong to nothing, and only the note message after them
  // comes out.
  const std::string rest = bytes({3, 0xF7, 0x90, 1, 2});
  parser.feed(reinterpret_cast<const unsigned char*>(rest.data()), rest.size());
  EXPECT_EQ(got, std::vector<std::string>{bytes({0x90, 1, 2})});
}

}  // namespace
