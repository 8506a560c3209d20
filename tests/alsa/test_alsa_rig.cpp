// Our own ALSA player and listener against the kernel's sequencer: what one plays, the other
// records byte for byte, for every kind of stream the ALSA tests use. If the rig lost, doubled or
// changed anything, no test built on it could tell the program's faults from its own.

#include "tests/support/alsa_test_support.h"
#include "stream_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sonvue_test;
using sonvue_test::concat;

namespace {

std::vector<Bytes> noteAndControlPairs(std::size_t pairs, std::size_t controls) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto key = static_cast<unsigned char>(i % 128);
    out.push_back({0x90, key, 0x64});
    out.push_back({0x80, key, 0x00});
  }
  for (std::size_t i = 0; i < controls; ++i)
    out.push_back({static_cast<unsigned char>(0xB0 | i % 16), static_cast<unsigned char>(i % 120),
                   static_cast<unsigned char>(i / 120 % 128)});
  return out;
}

struct RigCase {
  std::string name;
  std::vector<Bytes> (*messages)();
  std::vector<std::string> playerOptions;
};

std::ostream& operator<<(std::ostream& os, const RigCase& c) { return os << c.name; }

const RigCase kCases[] = {
    {"EveryKindOfMessage", [] { return sonvue_test::mixedPart(3000, 7); }, {}},
    {"Sysex8KiBIn256ByteChunksThenControl",
     [] { return std::vector<Bytes>{sysex::dump(8192, 1), {0xB0, 0x07, 0x64}}; }, {"--sysex-chunk", "256"}},
    {"Sysex8KiBAsOneEvent", [] { return std::vector<Bytes>{sysex::dump(8192, 2), {0xB0, 0x07, 0x64}}; },
     {"--sysex-chunk", "0"}},
    {"Sysex64KiBIn256ByteChunks", [] { return std::vector<Bytes>{sysex::dump(65536, 3)}; }, {}},
    {"Sysex1MiBIn256ByteChunks", [] { return std::vector<Bytes>{sysex::dump(1 << 20, 4)}; }, {}},
    // About 140 KB at once: two dumps, a thousand notes, twenty thousand control changes.
    {"MixedBurst",
     [] { return concat({{sysex::dump(8192, 5), sysex::dump(65536, 6)}, noteAndControlPairs(1000, 20000)}); },
     {}},
    {"Burst100000Messages", [] { return sonvue_test::countingStream(100000); }, {}},
};

class AlsaRig : public AlsaTest, public ::testing::WithParamInterface<RigCase> {};

TEST_P(AlsaRig, ListenerRecordsWhatThePlayerSentByteForByte) {
  const auto sent = GetParam().messages();
  TempDir dir;
  writeHexFile(dir.file("sent"), sent);
  const std::string listenerName = "sonvue-rig-listener-" + std::to_string(::getpid());
  auto listener = startAlsaListener(SONVUE_ALSA_LISTENER, listenerName,
                                    {"--count", std::to_string(sent.size()), "--timeout", "400000"},
                                    dir.file("received"), dir.file("listener.log"));
  std::vector<std::string> player{SONVUE_ALSA_PLAYER, "--connect", listenerName + ":0"};
  player.insert(player.end(), GetParam().playerOptions.begin(), GetParam().playerOptions.end());
  player.push_back(dir.file("sent"));
  ChildProcess play(player);

  EXPECT_EQ(play.wait(std::chrono::seconds(400)), 0);
  EXPECT_EQ(listener.wait(std::chrono::seconds(400)), 0) << readText(dir.file("listener.log"));
  const auto received = readHexFile(dir.file("received"));
  ASSERT_EQ(received.size(), sent.size()) << readText(dir.file("listener.log"));
  for (std::size_t i = 0; i < sent.size(); ++i)
    ASSERT_EQ(toHexLine(received[i]), toHexLine(sent[i])) << "message " << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, AlsaRig, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

class AlsaRigKernelSender : public AlsaTest {};

// The kernel's VirMIDI driver sends what is written into its raw device as sequencer events, a
// SysEx in pieces of its own size, as a hardware driver does; a roomy listener gets all of it.
// Written at about the pace of a MIDI cable, as hardware delivers: unpaced, the driver itself may
// drop events when its own pool runs out, which says nothing about the listener.
TEST_F(AlsaRigKernelSender, ListenerRecordsWhatTheKernelDriverSent) {
  const auto port = virmidiPort(0);
  if (!port) GTEST_SKIP() << "no VirMIDI card (snd-virmidi) loaded";
  const auto sent = concat({sonvue_test::mixedPart(300, 9), {sysex::dump(8192, 8), {0xB1, 0x07, 0x10}}});
  TempDir dir;
  writeHexFile(dir.file("sent"), sent);
  auto listener = startAlsaListener(SONVUE_ALSA_LISTENER, "sonvue-rig-listener",
                                    {"--connect", port->seqPort, "--count", std::to_string(sent.size()),
                                     "--timeout", "120000"},
                                    dir.file("received"), dir.file("listener.log"));
  ChildProcess play({SONVUE_ALSA_PLAYER, "--rawmidi", port->rawDevice, "--rate", "1000", dir.file("sent")});
  EXPECT_EQ(play.wait(std::chrono::seconds(120)), 0);
  EXPECT_EQ(listener.wait(std::chrono::seconds(120)), 0) << readText(dir.file("listener.log"));
  EXPECT_EQ(readText(dir.file("received")), readText(dir.file("sent")));
}

// A sender nothing can slow down (the kernel's driver) into a listener with a small input pool
// that does not read while the burst comes: the kernel drops events, and the listener must say
// so, never hand over less in silence.
TEST_F(AlsaRigKernelSender, ListenerReportsTheEventsTheKernelDropped) {
  const auto port = virmidiPort(1);
  if (!port) GTEST_SKIP() << "no VirMIDI card (snd-virmidi) loaded";
  TempDir dir;
  writeHexFile(dir.file("sent"), noteAndControlPairs(0, 5000));
  auto listener = startAlsaListener(SONVUE_ALSA_LISTENER, "sonvue-rig-small-pool",
                                    {"--connect", port->seqPort, "--pool", "8", "--hold", "3000", "--idle", "2000",
                                     "--timeout", "60000"},
                                    dir.file("received"), dir.file("listener.log"));
  ChildProcess play({SONVUE_ALSA_PLAYER, "--rawmidi", port->rawDevice, dir.file("sent")});
  EXPECT_EQ(play.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(listener.wait(std::chrono::seconds(60)), 2) << readText(dir.file("listener.log"));
  EXPECT_NE(readText(dir.file("listener.log")).find("INPUT OVERRUN"), std::string::npos);
  EXPECT_LT(readHexFile(dir.file("received")).size(), 5000u);
}

}  // namespace
