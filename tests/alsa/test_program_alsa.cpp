// The real program on the kernel's ALSA sequencer, driven as a person drives it: devices picked
// in its dialog, then what our ALSA "synth" receives and what the window shows, against the
// pass-through's rules. The "keys" player writes only what the program's input pool has room
// for, so every loss seen here is the program's own.

#include "program_test_support.h"
#include "stream_script.h"
#include "tests/support/alsa_test_support.h"
#include "tests/support/pass_through_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

using namespace sonvue_test;

namespace {

class AlsaProgramTest : public ProgramTest<AlsaTest> {
 protected:
  //! "keys" plays each part after the first on nextPart(), once the program has subscribed to
  //! it, and stays present afterwards. options: more of the player's, e.g. a rate.
  void startKeys(const std::vector<std::vector<Bytes>>& parts, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {SONVUE_ALSA_PLAYER, "--name", "keys", "--wait-connect", "60000",
                                     "--step", "--linger", "3600000"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      argv.push_back(dir_.file("keys-" + std::to_string(i)));
      writeHexFile(argv.back(), parts[i]);
    }
    keys_ = ChildProcess(argv);
  }
  void nextPart() { keys_.signal(SIGUSR1); }

  void startSynth() { synth_ = ChildProcess({SONVUE_ALSA_LISTENER, "--name", "synth", "--out", recording_.path()}); }

  void startProgramOnKeysAndSynth() { startProgramOn("keys", "synth"); }

  //! Starts the program and picks these devices (the start of their names) in its dialog.
  void startProgramOn(const std::string& input, const std::string& output) {
    ASSERT_TRUE(waitUntil([&] {
      const std::string clients = desktop_->run({"aconnect", "-l"}).value_or("");
      return clients.find("'" + input) != std::string::npos && clients.find("'" + output) != std::string::npos;
    }));
    program_ = std::make_unique<SonvueProgram>(*desktop_, SONVUE_BINARY);
    ASSERT_TRUE(program_->chooseDevices(input, output)) << "the device dialog did not take the choice";
    ASSERT_TRUE(program_->waitForMainWindow());
  }

  bool clientPresent(const std::string& name) {
    return waitUntil([&] {
      return desktop_->run({"aconnect", "-l"}).value_or("").find("'" + name) != std::string::npos;
    });
  }

  SynthRecording recording_{dir_.file("synth")};
};

// Every kind of message, SysEx of 8 KiB in the 256-byte pieces a driver sends among them, with
// the display switched on for the second part.
TEST_F(AlsaProgramTest, PassesWhatTheRulesSay) {
  std::vector<std::vector<Bytes>> parts = {mixedPart(2000, 1), mixedPart(2000, 2)};
  for (std::size_t i = 0; i < parts.size(); ++i) parts[i].push_back(marker(static_cast<unsigned>(i)));
  startSynth();
  startKeys(parts);
  ASSERT_NO_FATAL_FAILURE(startProgramOnKeysAndSynth());

  PassThroughRules rules;
  rules.receiveAll(parts[0]);
  auto got = recording_.waitFor(rules.forwarded().size());
  ASSERT_TRUE(got == rules.forwarded()) << firstDifference(got, rules.forwarded());

  program_->toggleDisplay();
  rules.options.display = true;
  nextPart();
  rules.receiveAll(parts[1]);
  got = recording_.waitFor(rules.forwarded().size());
  ASSERT_TRUE(got == rules.forwarded()) << firstDifference(got, rules.forwarded());
  EXPECT_EQ(program_->displayLines(), rules.displayLines());
  EXPECT_FALSE(program_->errorBoxShown());
  program_->exit();
  EXPECT_EQ(program_->waitForExit(), 0);
}

// About 140 KB at once: SysEx of 8 KiB and 64 KiB, a thousand notes, twenty thousand control
// changes. All of it arrives, in order, once.
TEST_F(AlsaProgramTest, PassesABurstWhole) {
  const auto burst = concat({noteAndControlBurst(), {marker(1)}});
  startSynth();
  startKeys({burst});
  ASSERT_NO_FATAL_FAILURE(startProgramOnKeysAndSynth());
  PassThroughRules rules;
  rules.receiveAll(burst);
  const auto got = recording_.waitFor(rules.forwarded().size());
  EXPECT_TRUE(got == rules.forwarded()) << firstDifference(got, rules.forwarded()) << " (" << got.size()
                                        << " messages of " << rules.forwarded().size() << ")";
  EXPECT_FALSE(program_->errorBoxShown());
}

// A keyboard's SysEx patch dump as its kernel driver delivers it: 256-byte pieces, as fast as
// they come, with nothing that waits for the program's input to have room. Then a control change.
TEST_F(AlsaProgramTest, PassesWhatAKernelDriverSends) {
  const auto port = virmidiPort(0);
  if (!port) GTEST_SKIP() << "no VirMIDI card (snd-virmidi) loaded";
  const std::vector<Bytes> played = {sysex::dump(8192, 13), {0xB0, 0x07, 0x64}};
  startSynth();
  // A space would open the closed list: the first VirMIDI port is the first entry named so.
  ASSERT_NO_FATAL_FAILURE(startProgramOn("Virtual", "synth"));
  writeHexFile(dir_.file("dump"), played);
  const OneCpuInTestVm oneCpu;
  ChildProcess driver({SONVUE_ALSA_PLAYER, "--rawmidi", port->rawDevice, dir_.file("dump")});
  EXPECT_EQ(driver.wait(), 0);
  const auto got = recording_.waitFor(played.size());
  EXPECT_TRUE(got == played) << firstDifference(got, played);
  EXPECT_FALSE(program_->errorBoxShown());
}

// The 140 KB burst from a kernel driver, which nothing slows down: where the kernel had to drop
// some of it at the program's input, the program says so; it never hands over less in silence.
TEST_F(AlsaProgramTest, ABurstFromAKernelDriverArrivesOrTheUserIsTold) {
  const auto port = virmidiPort(0);
  if (!port) GTEST_SKIP() << "no VirMIDI card (snd-virmidi) loaded";
  const auto burst = concat({noteAndControlBurst(), {marker(1)}});
  startSynth();
  ASSERT_NO_FATAL_FAILURE(startProgramOn("Virtual", "synth"));
  writeHexFile(dir_.file("burst"), burst);
  const OneCpuInTestVm oneCpu;
  ChildProcess driver({SONVUE_ALSA_PLAYER, "--rawmidi", port->rawDevice, dir_.file("burst")});
  EXPECT_EQ(driver.wait(std::chrono::seconds(120)), 0);
  PassThroughRules rules;
  rules.receiveAll(burst);
  const auto got = recording_.waitFor(rules.forwarded().size());
  if (got != rules.forwarded()) {
    EXPECT_TRUE(program_->errorBoxShown()) << "lost in silence: " << firstDifference(got, rules.forwarded());
  }
}

// The keyboard is unplugged in mid-stream (its client ends): one error box, the program runs on,
// and what it had received is passed on once, in order. The keyboard comes back under the same
// name; the user reopens it through MIDI Setup and a new stream arrives whole.
TEST_F(AlsaProgramTest, AVanishedKeyboardIsReportedAndReopened) {
  const auto stream = countingStream(60000);
  startSynth();
  startKeys({stream}, {"--rate", "3000"});
  ASSERT_NO_FATAL_FAILURE(startProgramOnKeysAndSynth());
  ASSERT_GE(recording_.waitFor(3000).size(), 3000u) << "the stream does not flow";

  keys_.signal(SIGKILL);
  keys_.wait();
  const auto before = expectTheLostKeyboardReported(stream, recording_);
  ASSERT_FALSE(HasFailure());

  // After releasing every key, so that what the unplugging left sounding does not matter.
  const auto fresh = concat({allNotesReleased(), countingStream(3000, 60000)});
  startKeys({fresh});
  ASSERT_TRUE(clientPresent("keys"));
  program_->openMidiSetup();
  ASSERT_TRUE(program_->confirmDevices()) << "the device dialog did not show or close";
  PassThroughRules freshRules;
  freshRules.receiveAll(fresh);
  const auto& expected = freshRules.forwarded();
  const auto got = recording_.waitFor(before.size() + expected.size());
  ASSERT_EQ(got.size(), before.size() + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + static_cast<std::ptrdiff_t>(before.size())));
  EXPECT_FALSE(program_->errorBoxShown());
  program_->exit();
  EXPECT_EQ(program_->waitForExit(), 0);
}

}  // namespace
