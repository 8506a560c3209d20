// The real program between a USB keyboard and a USB synth, both hardware ports as the kernel makes
// them (snd-usb-audio, snd-seq-midi), picked in its dialog as a musician picks them: "Keys USB"
// and "Synth USB". Our player plays into the keyboard's own end at a cable's pace, ten times it
// or as fast as USB takes it; our listener records what the synth's own end receives. A hardware
// port takes what fits into its 4 KiB raw MIDI buffer, which USB drains, and drops the rest,
// telling no sender: what the program sends must still arrive whole.
//
// The synth's end cannot hold USB back (the gadget drops what its reader leaves, and the listener
// makes room for a MiB and fails on any drop), so how fast the synth takes in changes nothing for
// the program: it takes in at a cable's pace where that costs little, else as fast as it comes.

#include "program_test_support.h"
#include "sonvue_program.h"
#include "stream_script.h"
#include "tests/support/alsa_test_support.h"
#include "tests/support/pass_through_rules.h"
#include "usb_midi_device.h"
#include "virtual_desktop.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

using namespace sonvue_test;

namespace {

constexpr long kDin = 3125;  // bytes a second on a MIDI cable
constexpr long kFullSpeed = 0;

//! Whether `aconnect -l` shows a subscriber of the client named so.
bool hasSubscriber(const std::string& listing, const std::string& client) {
  std::istringstream lines(listing);
  bool inClient = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("client ", 0) == 0) inClient = line.find("'" + client + "'") != std::string::npos;
    else if (inClient && line.find("Connecting To:") != std::string::npos) return true;
  }
  return false;
}

class UsbProgramTest : public ProgramTest<UsbDevicesTest> {
 protected:

  //! The synth's own end, taking in at most bytesPerSecond (kFullSpeed: all there is).
  void startSynth(long bytesPerSecond) {
    synth_ = startAlsaListener(SONVUE_ALSA_LISTENER, "synth",
                               {"--rawmidi", devices_.rawNode("Synth USB"), "--byte-rate", std::to_string(bytesPerSecond),
                                "--progress", recording_.progressPath()},
                               recording_.path(), dir_.file("synth.log"));
  }

  //! Starts the program and picks the two devices in its dialog; returns once it reads the keyboard.
  void startProgram() {
    program_ = std::make_unique<SonvueProgram>(*desktop_, SONVUE_BINARY);
    // A space would open the closed list: "Keys" selects "Keys USB:Keys USB MIDI 1".
    ASSERT_TRUE(program_->chooseDevices("Keys", "Synth")) << "the device dialog did not take the choice";
    ASSERT_TRUE(program_->waitForMainWindow());
    ASSERT_TRUE(keyboardIsRead()) << "the program did not open Keys USB";
  }

  //! Whether the program has subscribed to the keyboard: before, what it plays is lost on the way.
  bool keyboardIsRead() {
    return waitUntil([&] { return hasSubscriber(desktop_->run({"aconnect", "-l"}).value_or(""), "Keys USB"); });
  }

  //! Starts playing into the keyboard's own end at bytesPerSecond (kFullSpeed: as fast as it goes).
  void startKeys(const std::vector<Bytes>& messages, long bytesPerSecond) {
    const std::string script = dir_.file("keys-" + std::to_string(scripts_++));
    writeHexFile(script, messages);
    keys_ = ChildProcess({SONVUE_ALSA_PLAYER, "--rawmidi", devices_.rawNode("Keys USB"), "--byte-rate",
                          std::to_string(bytesPerSecond), script});
  }
  //! Plays them and waits until all are written.
  void play(const std::vector<Bytes>& messages, long bytesPerSecond) {
    std::size_t bytes = 0;
    for (const auto& m : messages) bytes += m.size();
    startKeys(messages, bytesPerSecond);
    const auto atMost = std::chrono::seconds(60 + (bytesPerSecond ? bytes / bytesPerSecond : 0));
    ASSERT_EQ(keys_.wait(atMost), 0) << "the keyboard's end did not take the stream";
  }

  std::string synthLog() const { return readText(dir_.file("synth.log")); }

  SynthRecording recording_{dir_.file("synth"), dir_.file("synth.progress")};
  int scripts_ = 0;
};

// Every kind of message at a keyboard's pace, with SysEx of 8 KiB among them, the display switched
// on for the second part: forwarded, dropped and shown as the rules say.
TEST_F(UsbProgramTest, PassesWhatTheRulesSay) {
  std::vector<std::vector<Bytes>> parts = {mixedPart(2000, 1), mixedPart(2000, 2)};
  for (std::size_t i = 0; i < parts.size(); ++i) parts[i].push_back(marker(static_cast<unsigned>(i)));
  startSynth(kDin);
  ASSERT_NO_FATAL_FAILURE(startProgram());

  PassThroughRules rules;
  ASSERT_NO_FATAL_FAILURE(play(parts[0], kDin));
  rules.receiveAll(parts[0]);
  auto got = recording_.waitFor(rules.forwarded().size());
  ASSERT_TRUE(got == rules.forwarded()) << firstDifference(got, rules.forwarded()) << "\n" << synthLog();

  program_->toggleDisplay();
  rules.options.display = true;
  ASSERT_NO_FATAL_FAILURE(play(parts[1], kDin));
  rules.receiveAll(parts[1]);
  got = recording_.waitFor(rules.forwarded().size());
  ASSERT_TRUE(got == rules.forwarded()) << firstDifference(got, rules.forwarded()) << "\n" << synthLog();
  EXPECT_EQ(program_->displayLines(), rules.displayLines());
  EXPECT_FALSE(program_->errorBoxShown());
  program_->exit();
  EXPECT_EQ(program_->waitForExit(), 0);
}

// SysEx dumps, each followed by a control change, played at one pace. At a cable's pace and ten
// times it, each arrives whole and nothing is reported; as fast as USB goes, each arrives whole or
// a box tells the user. 1 MiB at DIN's pace would take five and a half minutes to play alone, and
// is played at the faster two paces only.
struct DumpCase {
  std::string name;
  long bytesPerSecond;
  std::vector<std::size_t> sizes;
};

std::ostream& operator<<(std::ostream& os, const DumpCase& c) { return os << c.name; }

class UsbProgramDumpTest : public UsbProgramTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(UsbProgramDumpTest, DumpsArriveWholeOrTheUserIsTold) {
  const long rate = GetParam().bytesPerSecond;
  startSynth(kFullSpeed);
  ASSERT_NO_FATAL_FAILURE(startProgram());
  unsigned seed = 20;
  for (const std::size_t size : GetParam().sizes) {
    SCOPED_TRACE(std::to_string(size) + "-byte dump");
    const std::vector<Bytes> played = {sysex::dump(size, seed), marker(seed)};
    ++seed;
    const std::size_t before = recording_.messages().size();
    ASSERT_NO_FATAL_FAILURE(play(played, rate));
    auto got = recording_.waitFor(before + played.size());
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(before, got.size())));
    if (rate != kFullSpeed) {
      EXPECT_TRUE(got == played) << firstDifference(got, played) << "\n" << synthLog();
      EXPECT_FALSE(program_->errorBoxShown()) << "an error box at a pace the synth keeps up with";
    } else if (got != played) {
      EXPECT_TRUE(program_->dismissErrorBox()) << "lost in silence: " << firstDifference(got, played) << "\n"
                                               << synthLog();
    }
    program_->dismissErrorBoxes(std::chrono::milliseconds(0));  // so that the next dump is judged alone
  }
  EXPECT_TRUE(program_->running());
}

INSTANTIATE_TEST_SUITE_P(Paces, UsbProgramDumpTest,
                         ::testing::Values(DumpCase{"Din", kDin, {8192, 65536}},
                                           DumpCase{"TenTimesDin", 10 * kDin, {8192, 65536, 1 << 20}},
                                           DumpCase{"FullSpeed", kFullSpeed, {8192, 65536, 1 << 20}}),
                         [](const auto& info) { return info.param.name; });

// About 140 KB at once (two dumps, a thousand notes, twenty thousand control changes) as fast as
// USB takes it: all of it arrives, in order, once, or the program says what it lost.
TEST_F(UsbProgramTest, ABurstArrivesWholeOrTheUserIsTold) {
  const auto burst = concat({noteAndControlBurst(), {marker(1)}});
  startSynth(kFullSpeed);
  ASSERT_NO_FATAL_FAILURE(startProgram());
  ASSERT_NO_FATAL_FAILURE(play(burst, kFullSpeed));
  PassThroughRules rules;
  rules.receiveAll(burst);
  const auto got = recording_.waitFor(rules.forwarded().size());
  if (got != rules.forwarded()) {
    EXPECT_TRUE(program_->errorBoxShown()) << "lost in silence: " << firstDifference(got, rules.forwarded()) << "\n"
                                           << synthLog();
  }
}

// The keyboard is unplugged in mid-stream: one error box, the program runs on, and what it had
// received is passed on once, in order. Plugged in again (a new card and client of the same
// name), it is reopened through MIDI Setup > Ok and a new stream arrives whole.
TEST_F(UsbProgramTest, AnUnpluggedKeyboardIsReportedAndReopened) {
  const auto stream = countingStream(60000);
  startSynth(kDin);
  ASSERT_NO_FATAL_FAILURE(startProgram());
  startKeys(stream, kDin);
  ASSERT_GE(recording_.waitFor(3000).size(), 3000u) << "the stream does not flow\n" << synthLog();

  ASSERT_TRUE(devices_.unplug("Keys USB"));
  keys_.wait();  // its device went: it ends with a failed write
  const auto before = expectTheLostKeyboardReported(stream, recording_);
  ASSERT_FALSE(HasFailure());

  // After releasing every key, so that what the unplugging left sounding does not matter.
  const auto fresh = concat({allNotesReleased(), countingStream(3000, 60000)});
  ASSERT_TRUE(devices_.plug({"Keys USB"})) << "Keys USB did not come back";
  program_->openMidiSetup();
  ASSERT_TRUE(program_->confirmDevices()) << "the device dialog did not show or close";
  ASSERT_TRUE(keyboardIsRead()) << "the program did not reopen Keys USB";
  ASSERT_NO_FATAL_FAILURE(play(fresh, kDin));
  PassThroughRules freshRules;
  freshRules.receiveAll(fresh);
  const auto& expected = freshRules.forwarded();
  auto got = recording_.waitFor(before.size() + expected.size());
  ASSERT_GE(got.size(), before.size()) << synthLog();
  got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before.size()));
  EXPECT_TRUE(got == expected) << firstDifference(got, expected) << "\n" << synthLog();
  EXPECT_FALSE(program_->errorBoxShown());
  program_->exit();
  EXPECT_EQ(program_->waitForExit(), 0);
}

// One USB device is both the keyboard and the synth (its own end plays into the program and
// records what comes back), pulled out in mid-stream: the user gets one box for each port, saying
// that its device is gone, and nothing about messages the going device refused.
TEST_F(UsbProgramTest, AKeyboardAndSynthInOnePulledOutGivesABoxForEachPort) {
  const auto stream = countingStream(60000);
  synth_ = startAlsaListener(SONVUE_ALSA_LISTENER, "synth",
                             {"--rawmidi", devices_.rawNode("Keys USB"), "--byte-rate", std::to_string(kFullSpeed),
                              "--progress", recording_.progressPath()},
                             recording_.path(), dir_.file("synth.log"));
  program_ = std::make_unique<SonvueProgram>(*desktop_, SONVUE_BINARY);
  ASSERT_TRUE(program_->chooseDevices("Keys", "Keys")) << "the device dialog did not take the choice";
  ASSERT_TRUE(program_->waitForMainWindow());
  ASSERT_TRUE(keyboardIsRead()) << "the program did not open Keys USB";
  startKeys(stream, kDin);
  ASSERT_GE(recording_.waitFor(3000).size(), 3000u) << "the stream does not flow\n" << synthLog();

  ASSERT_TRUE(devices_.unplug("Keys USB"));
  keys_.wait();
  EXPECT_EQ(program_->dismissErrorBoxes(), 2);
  EXPECT_TRUE(program_->running());
  program_->exit();
  EXPECT_EQ(program_->waitForExit(), 0);
}

}  // namespace
