// What devices, the MIDI system and the user do to a running pass-through: devices vanish in
// mid-stream, the JACK server dies and comes back, the window is closed during a flood. The
// program must live on (or end cleanly when closed), show at most one error box, and never pass a
// message that reached it before the fault twice or out of order.
//
// The status labels cannot be read from outside the window, so whether the ports are open is
// told by what they do: after a fault the user reopens them from "MIDI Setup" and the stream
// flows again.

#include "e2e_fixture.h"

#include <thread>

namespace sonvue_test {
namespace {

// Longer than any fault test lets it play.
constexpr std::size_t kLongStream = 400000;

std::vector<Bytes> forwardedOf(const std::vector<Bytes>& stream) {
  PassThroughRules rules;
  rules.receiveAll(stream);
  return rules.forwarded();
}

// Played after a fault: starts by releasing every key, so what the fault left sounding does not
// matter, and differs from every message of the long stream.
std::vector<Bytes> afterTheFault() {
  return concat({allNotesReleased(), countingStream(3000, kLongStream)});
}

class FaultTest : public EndToEndTest {
 protected:
  // Synth has got part of the long stream, so the fault comes in mid-stream.
  void playUntilMidStream() {
    ASSERT_NO_FATAL_FAILURE(startProgramOnKeysAndSynth());
    ASSERT_GE(waitForSynth(5000).size(), 5000u) << "the stream does not flow";
  }

  // The user sees `boxes` error boxes one after another (one for each port the fault closed),
  // closes each, and sees no other.
  void expectErrorBoxes(int boxes) {
    EXPECT_EQ(program_->dismissErrorBoxes(), boxes) << "error boxes shown for the fault";
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(program_->errorBoxShown()) << "an error box came late";
  }

  // The user reopens the ports from "MIDI Setup"; the stream `fresh` then reaches the synth whole.
  void expectFlowAfterReopening(const std::vector<Bytes>& fresh, std::size_t recordedBefore) {
    ASSERT_TRUE(devicesPresent());
    program_->openMidiSetup();
    ASSERT_TRUE(program_->confirmDevices()) << "the device dialog did not show or close";
    const auto expected = forwardedOf(fresh);
    const auto got = waitForSynth(recordedBefore + expected.size());
    ASSERT_EQ(got.size(), recordedBefore + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + static_cast<std::ptrdiff_t>(recordedBefore)));
    EXPECT_FALSE(program_->errorBoxShown());
  }

  void expectCleanExit() {
    program_->exit();
    EXPECT_EQ(program_->waitForExit(), 0);
  }
};

TEST_F(FaultTest, KeysVanishInMidStream) {
  const auto stream = countingStream(kLongStream);
  startSynth();
  startKeys({stream});
  ASSERT_NO_FATAL_FAILURE(playUntilMidStream());

  keys_.signal(SIGKILL);
  keys_.wait();
  expectErrorBoxes(1);
  EXPECT_TRUE(program_->running());
  // What reached the program before the keys vanished is passed on once, in order.
  const auto before = settledSynthRecording();
  EXPECT_TRUE(isPrefix(before, forwardedOf(stream))) << firstDifference(before, forwardedOf(stream));

  const auto fresh = afterTheFault();
  startKeys({fresh});
  ASSERT_NO_FATAL_FAILURE(expectFlowAfterReopening(fresh, before.size()));
  expectCleanExit();
}

TEST_F(FaultTest, SynthVanishesInMidStream) {
  const auto stream = countingStream(kLongStream);
  const auto expected = forwardedOf(stream);
  startSynth();
  startKeys({stream});
  ASSERT_NO_FATAL_FAILURE(playUntilMidStream());

  killSynth();
  const auto before = synthRecorded();
  EXPECT_TRUE(isPrefix(before, expected)) << firstDifference(before, expected);
  expectErrorBoxes(1);
  EXPECT_TRUE(program_->running());

  // A new synth under the same name; the keys play on. Reopening closes and reopens the input
  // too, so a few messages may be missed then, and a key whose Note Off was missed stays
  // sounding: later Note Ons of that key are rightly dropped. Nothing may come twice or early.
  startSynth();
  ASSERT_TRUE(devicesPresent());
  program_->openMidiSetup();
  ASSERT_TRUE(program_->confirmDevices());
  ASSERT_GE(waitForSynth(5000).size(), 5000u) << "the stream does not flow again";
  keys_.signal(SIGKILL);
  keys_.wait();
  program_->dismissErrorBox();
  const auto after = settledSynthRecording();
  ASSERT_FALSE(after.empty());
  const auto positions = positionsIn(after, expected);
  EXPECT_TRUE(strictlyIncreasing(positions));
  EXPECT_GE(positions.front(), before.size());
  expectCleanExit();
}

TEST_F(FaultTest, ServerDiesAndComesBack) {
  const auto stream = countingStream(kLongStream);
  startSynth();
  startKeys({stream});
  ASSERT_NO_FATAL_FAILURE(playUntilMidStream());

  server_->stop(/*crash=*/true);
  keys_.wait();
  synth_.wait();
  expectErrorBoxes(2);  // the input and the output both lost their device
  EXPECT_TRUE(program_->running());
  const auto before = synthRecorded();
  EXPECT_TRUE(isPrefix(before, forwardedOf(stream))) << firstDifference(before, forwardedOf(stream));

  ASSERT_TRUE(server_->restart());
  const auto fresh = afterTheFault();
  startSynth();
  startKeys({fresh});
  ASSERT_NO_FATAL_FAILURE(expectFlowAfterReopening(fresh, 0));
  expectCleanExit();
}

// Closed from the window's close button (what a window manager sends), with the display on.
TEST_F(FaultTest, WindowClosedDuringAFlood) {
  const auto stream = countingStream(kLongStream);
  startSynth();
  startKeys({stream});
  ASSERT_NO_FATAL_FAILURE(startProgramOnKeysAndSynth());
  program_->toggleDisplay();
  ASSERT_GE(waitForSynth(20000).size(), 20000u);

  ASSERT_TRUE(program_->close());
  EXPECT_EQ(program_->waitForExit(), 0);
  const auto before = settledSynthRecording();
  EXPECT_TRUE(isPrefix(before, forwardedOf(stream))) << firstDifference(before, forwardedOf(stream));
}

}  // namespace
}  // namespace sonvue_test
