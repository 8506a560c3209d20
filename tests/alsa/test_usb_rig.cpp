// The USB test bed without the program: our player on a USB keyboard's own end and our listener
// on a USB synth's own end, through the kernel's USB MIDI driver and sequencer. What one plays
// the other records byte for byte, and where the bed itself drops bytes it says so: otherwise the
// program tests on it could not tell the program's faults from the bed's.

#include "raw_midi_stream.h"
#include "stream_script.h"
#include "tests/support/alsa_test_support.h"
#include "usb_midi_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sonvue_test;
using sonvue_test::concat;

namespace {

constexpr long kDin = 3125;  // bytes a second on a MIDI cable

// The listener's stream parser: what a synth's end receives is bytes, and the tests compare
// messages.
struct StreamCase {
  std::string name;
  Bytes bytes;
  std::vector<Bytes> messages;
};

std::ostream& operator<<(std::ostream& os, const StreamCase& c) { return os << c.name; }

class RawMidiStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RawMidiStreamTest, MakesWholeMessagesOfTheBytes) {
  RawMidiStream stream;
  std::vector<Bytes> got;
  for (unsigned char b : GetParam().bytes) stream.add(b, [&](const Bytes& m) { got.push_back(m); });
  stream.flush([&](const Bytes& m) { got.push_back(m); });
  EXPECT_EQ(got, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawMidiStreamTest,
    ::testing::Values(
        StreamCase{"RunningStatus",
                   {0x90, 0x3C, 0x64, 0x3E, 0x64, 0xC1, 0x05, 0x06},
                   {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}, {0xC1, 0x05}, {0xC1, 0x06}}},
        StreamCase{"RealTimeWithinAMessageAndASysEx",
                   {0x90, 0xF8, 0x3C, 0x64, 0xF0, 0x01, 0xFE, 0x02, 0xF7},
                   {{0xF8}, {0x90, 0x3C, 0x64}, {0xFE}, {0xF0, 0x01, 0x02, 0xF7}}},
        StreamCase{"SystemCommonEndsRunningStatus",
                   {0xB0, 0x07, 0x10, 0xF1, 0x20, 0xF6, 0x07},
                   {{0xB0, 0x07, 0x10}, {0xF1, 0x20}, {0xF6}, {0x07}}},
        StreamCase{"MessagesCutShortAreKeptAsTheyCame",
                   {0xF0, 0x01, 0x02, 0x90, 0x3C, 0xB0, 0x07, 0x10, 0xF0, 0x7F},
                   {{0xF0, 0x01, 0x02}, {0x90, 0x3C}, {0xB0, 0x07, 0x10}, {0xF0, 0x7F}}},
        StreamCase{"StrayBytes", {0x05, 0xF7, 0xF2, 0x01, 0x02}, {{0x05}, {0xF7}, {0xF2, 0x01, 0x02}}}),
    [](const auto& info) { return info.param.name; });

// Pieces of the bed, each test with both devices plugged in afresh.
class UsbRig : public UsbDevicesTest {
 protected:

  //! Our listener on the synth's own end; ready once the call returns.
  ChildProcess startSynthEnd(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"--rawmidi", devices_.rawNode("Synth USB"), "--timeout", "120000"};
    argv.insert(argv.end(), options.begin(), options.end());
    return startAlsaListener(SONVUE_ALSA_LISTENER, "synth-end", argv, dir_.file("received"), dir_.file("listener.log"));
  }

  void expectRecordedAsSent(const std::vector<Bytes>& sent) {
    const auto received = readHexFile(dir_.file("received"));
    ASSERT_EQ(received.size(), sent.size()) << readText(dir_.file("listener.log"));
    for (std::size_t i = 0; i < sent.size(); ++i)
      ASSERT_EQ(toHexLine(received[i]), toHexLine(sent[i])) << "message " << i << "\n" << kernelRawMidiCounts();
  }

  TempDir dir_;
};

// Bytes written into the keyboard's end arrive at the host's client "Keys USB" as the sequencer
// events of the same messages: every kind and twenty thousand in a row at a cable's pace, then a
// 64 KiB dump at ten times it; the paces the program tests play at. (Twenty thousand messages at
// ten times a cable's pace, 10,400 a second, are more than this emulated machine, on one CPU
// while USB devices are plugged in, always carries: a listener that falls a fifth of a second
// behind then overruns its input, 2,000 events. At full USB speed a dump can come faster than any
// client reads it: the kernel then drops events at the reader's input, as the program tests allow
// for.)
TEST_F(UsbRig, ListenerOnTheHostRecordsWhatTheKeyboardPlayed) {
  const auto messages = concat({sonvue_test::mixedPart(1000, 3), sonvue_test::countingStream(20000)});
  const std::vector<Bytes> dump = {sysex::dump(65536, 4), {0xB2, 0x07, 0x11}};
  const auto sent = concat({messages, dump});
  writeHexFile(dir_.file("messages"), messages);
  writeHexFile(dir_.file("dump"), dump);
  auto listener = startAlsaListener(SONVUE_ALSA_LISTENER, "sonvue-usb-rig",
                                    {"--connect", "Keys USB:0", "--count", std::to_string(sent.size()),
                                     "--timeout", "120000"},
                                    dir_.file("received"), dir_.file("listener.log"));
  for (const auto& [file, bytesPerSecond] : {std::pair{"messages", kDin}, std::pair{"dump", 10 * kDin}}) {
    ChildProcess play({SONVUE_ALSA_PLAYER, "--rawmidi", devices_.rawNode("Keys USB"), "--byte-rate",
                       std::to_string(bytesPerSecond), dir_.file(file)});
    EXPECT_EQ(play.wait(std::chrono::seconds(120)), 0) << file;
  }
  EXPECT_EQ(listener.wait(std::chrono::seconds(120)), 0) << readText(dir_.file("listener.log"));
  expectRecordedAsSent(sent);
}

// Events sent to the host's client "Synth USB" arrive at the synth's end as the same messages,
// also when the synth takes them in at DIN's pace. The player goes slower than that: nothing paces
// a sender to a hardware port.
TEST_F(UsbRig, ListenerOnTheSynthsEndRecordsWhatWasSent) {
  const auto sent = sonvue_test::countingStream(2000);
  writeHexFile(dir_.file("sent"), sent);
  auto listener = startSynthEnd({"--byte-rate", "3125", "--count", std::to_string(sent.size())});
  ChildProcess play({SONVUE_ALSA_PLAYER, "--connect", "Synth USB:0", "--rate", "500", dir_.file("sent")});
  EXPECT_EQ(play.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(listener.wait(std::chrono::seconds(60)), 0) << readText(dir_.file("listener.log"));
  expectRecordedAsSent(sent);
}

// A synth's end that takes in less than comes, with little room: the device drops bytes, and the
// listener must say so and fail, never hand over less in silence.
TEST_F(UsbRig, ListenerReportsWhatTheSynthsEndDropped) {
  writeHexFile(dir_.file("sent"), {sysex::dump(2048, 5), {0xB0, 0x07, 0x10}});
  auto listener = startSynthEnd({"--byte-rate", "100", "--buffer", "64", "--idle", "3000"});
  ChildProcess play({SONVUE_ALSA_PLAYER, "--connect", "Synth USB:0", dir_.file("sent")});
  EXPECT_EQ(play.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(listener.wait(std::chrono::seconds(120)), 2) << readText(dir_.file("listener.log"));
  EXPECT_NE(readText(dir_.file("listener.log")).find("DEVICE INPUT OVERRUN"), std::string::npos);
}

}  // namespace
