// The real program between a player and a synth, driven as a person drives it: what the synth
// receives, what the window shows and what the count says, against the pass-through's rules.

#include "e2e_fixture.h"

#include <algorithm>

namespace sonvue_test {
namespace {

// The largest message one JACK event carries: JACK2's 32 KiB MIDI port buffer less its own header
// and the event's. The program reports a longer one.
constexpr std::size_t kLargestJackMessage = 32720;
// The player sends longer SysEx in pieces of this size, as a device streams a long dump; the
// program joins them into one message.
constexpr std::size_t kPlayedPiece = 16384;

std::vector<Bytes> inPieces(const std::vector<Bytes>& messages) {
  std::vector<Bytes> events;
  for (const auto& m : messages)
    for (std::size_t at = 0; at < m.size(); at += kPlayedPiece)
      events.emplace_back(m.begin() + static_cast<std::ptrdiff_t>(at),
                          m.begin() + static_cast<std::ptrdiff_t>(std::min(m.size(), at + kPlayedPiece)));
  return events;
}
// Five mixed parts of at least this many messages each make a stream of over 10,000.
constexpr std::size_t kPartLength = 2100;
static_assert(5 * kPartLength > 10000);

// The repeated Note Ons the caption counts: "Error in Note On - count:  N".
long countIn(const std::string& caption) {
  const auto colon = caption.rfind(':');
  return colon == std::string::npos ? -1 : std::atol(caption.c_str() + colon + 1);
}

// Each option is switched both ways between the parts of one stream of over 10,000 messages.
TEST_F(EndToEndTest, PassesWhatTheRulesSayAsTheUserChangesOptions) {
  struct Part {
    std::vector<Bytes> messages;
    Options options;                                 // as set before the part plays
    std::function<void(SonvueProgram&)> userAction;  // what sets them
  };
  std::vector<Part> parts = {
      {mixedPart(kPartLength, 1), {true, false, false}, nullptr},
      {mixedPart(kPartLength, 2), {true, false, true}, [](SonvueProgram& p) { p.toggleDisplay(); }},
      {mixedPart(kPartLength, 3), {true, true, true}, [](SonvueProgram& p) { p.toggleDisableResets(); }},
      {mixedPart(kPartLength, 4), {false, true, true}, [](SonvueProgram& p) { p.togglePreventDuplicates(); }},
      {mixedPart(kPartLength, 5), {false, false, false},
       [](SonvueProgram& p) {
         p.toggleDisableResets();
         p.toggleDisplay();
         p.clearDisplay();
       }},
      // The largest SysEx JACK carries in one piece, and one it cannot carry.
      {{sysex::dump(kLargestJackMessage, 6), {0x90, 0x3C, 0x64}, sysex::dump(40000, 7), {0x90, 0x3C, 0x64}},
       {true, false, false},
       [](SonvueProgram& p) { p.togglePreventDuplicates(); }},
  };
  std::vector<std::vector<Bytes>> played;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].messages.push_back(marker(i));
    played.push_back(inPieces(parts[i].messages));
  }

  startSynth();
  startKeys(played);
  ASSERT_NO_FATAL_FAILURE(startProgramOnKeysAndSynth());

  PassThroughRules rules(kLargestJackMessage);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE("part " + std::to_string(i));
    if (parts[i].userAction) {
      parts[i].userAction(*program_);
      if (i == 4) rules.clearDisplay();
      nextPart();
    }
    rules.options = parts[i].options;
    rules.receiveAll(parts[i].messages);
    // The marker that ends each part is always forwarded: once it is in, the part was handled.
    const auto got = waitForSynth(rules.forwarded().size());
    ASSERT_EQ(got.size(), rules.forwarded().size()) << firstDifference(got, rules.forwarded());
    ASSERT_TRUE(got == rules.forwarded()) << firstDifference(got, rules.forwarded());
    if (i == 3) {
      EXPECT_EQ(program_->displayLines(), rules.displayLines());
    }
  }

  // A SysEx too long for JACK is reported with an error box of its own, not lost unnoticed; it
  // still has its display line.
  for (std::size_t i = 0; i < rules.refused().size(); ++i)
    EXPECT_TRUE(program_->dismissErrorBox()) << "no error box for refused SysEx " << i;
  EXPECT_FALSE(program_->errorBoxShown()) << "more error boxes than refused SysEx";
  EXPECT_EQ(program_->displayLines(), rules.displayLines());
  const std::string caption = program_->captionAfterClick();
  EXPECT_EQ(caption, "Error in Note On - count:  " + std::to_string(rules.duplicateCount()));
  // The stream repeats Note Ons often: a count that stays near 0 is not counting.
  EXPECT_GT(countIn(caption), 100) << caption;
  EXPECT_FALSE(program_->errorBoxShown());

  program_->exit();
  EXPECT_EQ(program_->waitForExit(), 0);
  synth_.signal(SIGTERM);
  EXPECT_EQ(synth_.wait(), 0) << "the synth saw lost events";
  const auto recorded = synthRecorded();
  EXPECT_TRUE(recorded == rules.forwarded()) << firstDifference(recorded, rules.forwarded());
  // Every bulk dump JACK can carry arrived whole, the largest one included.
  auto bulkDumps = [](const std::vector<Bytes>& ms) {
    return std::count_if(ms.begin(), ms.end(), [](const Bytes& m) {
      return m.size() >= 8192 && m.size() <= kLargestJackMessage && m.front() == 0xF0 && m.back() == 0xF7;
    });
  };
  std::vector<Bytes> messages;  // as the keys meant them, before they were played in pieces
  for (const auto& part : parts) messages.insert(messages.end(), part.messages.begin(), part.messages.end());
  EXPECT_EQ(bulkDumps(recorded), bulkDumps(messages)) << "bulk dumps lost or cut";
}

}  // namespace
}  // namespace sonvue_test
