// A million messages as fast as the player can send them, with the display on.

#include "e2e_fixture.h"

namespace sonvue_test {
namespace {

// Peak resident memory of the whole program, the input queue included: MIDI has no flow control,
// so whatever the program has not handled yet waits there.
constexpr long kMemoryBoundKiB = 200 * 1024;
#ifdef SONVUE_SANITIZED_BUILD
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
// The sanitizers make the program several times slower than the player: there a fifth of the
// flood still builds a long backlog, and the run ends within the test's time limit.
constexpr std::size_t kFlood = kSanitizedBuild ? 200000 : 1000000;

TEST_F(EndToEndTest, MillionMessagesAsFastAsTheyComeWithTheDisplayOn) {
  const auto flood = countingStream(kFlood);
  PassThroughRules rules;
  rules.receive(marker(0));
  rules.options.display = true;
  rules.receiveAll(flood);

  startSynth();
  startKeys({{marker(0)}, flood});
  ASSERT_NO_FATAL_FAILURE(startProgramOnKeysAndSynth());
  ASSERT_EQ(waitForSynth(1).size(), 1u);
  program_->toggleDisplay();
  nextPart();

  // The count shows while messages keep flowing.
  ASSERT_GE(waitForSynth(100000).size(), 100000u);
  EXPECT_EQ(program_->captionAfterClick(), "Error in Note On - count:  0");

  const auto got = waitForSynth(rules.forwarded().size(), 900s);
  const long peak = program_->peakMemoryKiB();
  RecordProperty("peak_resident_kib", std::to_string(peak));
  // AddressSanitizer keeps freed memory in quarantine (256 MiB by default) and adds shadow
  // memory: there the resident size says nothing about the program's own.
  if (!kSanitizedBuild) {
    EXPECT_LT(peak, kMemoryBoundKiB);
  }
  ASSERT_EQ(got.size(), rules.forwarded().size()) << firstDifference(got, rules.forwarded());
  EXPECT_TRUE(got == rules.forwarded()) << firstDifference(got, rules.forwarded());

  // The display keeps the most recent lines, not all of them.
  const auto shown = program_->displayLines();
  const auto& all = rules.displayLines();
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(shown.size(), all.size() / 5);
  EXPECT_TRUE(std::equal(shown.rbegin(), shown.rend(), all.rbegin())) << "not the latest lines";

  program_->exit();
  EXPECT_EQ(program_->waitForExit(), 0);
  synth_.signal(SIGTERM);
  EXPECT_EQ(synth_.wait(), 0) << "the synth saw lost events";
}

}  // namespace
}  // namespace sonvue_test
