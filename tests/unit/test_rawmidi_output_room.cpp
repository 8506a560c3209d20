// What is read of raw MIDI devices: the kernel's /proc text of a buffer, the cable-rate model used
// where that text cannot be read, and the port names that tell snd-seq-midi's ports from others.

#include "backends/alsa/rawmidi_input_watch.h"
#include "backends/alsa/rawmidi_output_room.h"
#include "backends/alsa/rawmidi_substream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace PortkitLib;
using namespace PortkitLib::alsa;

namespace {

// As Linux 6.1 writes /proc/asound/card<C>/midi<D> for a USB interface with two ports, the second
// output open (the sequencer is subscribed to it) and the first closed.
const std::string kTwoPorts =
    "Keys USB\n"
    "\n"
    "Output 0\n"
    "  Tx bytes     : 4096\n"
    "Output 1\n"
    "  Tx bytes     : 2048\n"
    "  Owner PID    : 143\n"
    "  Mode         : native\n"
    "  Buffer size  : 4096\n"
    "  Avail        : 3840\n"
    "Input 0\n"
    "  Rx bytes     : 0\n"
    "Input 1\n"
    "  Rx bytes     : 0\n"
    "  Owner PID    : 143\n"
    "  Buffer size  : 4096\n"
    "  Avail        : 17\n"
    "  Overruns     : 0\n";

TEST(RawMidiOutputAvail, TheFreeBytesOfTheOutputAskedFor) {
  std::string eleven = "Synth\n\n";
  for (int i = 0; i <= 11; ++i)
    eleven += "Output " + std::to_string(i) + "\n  Tx bytes     : 0\n" +
              (i == 1 || i == 11 ? "  Buffer size  : 4096\n  Avail        : " + std::to_string(100 + i) + "\n" : "");
  struct Case {
    const char* what;
    std::string text;
    int subdevice;
    std::optional<std::size_t> avail;
  };
  const Case cases[] = {
      {"an open output", kTwoPorts, 1, 3840},
      {"a closed output shows no buffer", kTwoPorts, 0, std::nullopt},
      {"an input's Avail is not an output's", kTwoPorts, 2, std::nullopt},
      {"Output 1 is not Output 11", eleven, 1, 101},
      {"Output 11 is not Output 1", eleven, 11, 111},
      {"no such output", eleven, 12, std::nullopt},
      {"an empty file", "", 0, std::nullopt},
      {"a cut-off value", "Output 0\n  Avail        : \n", 0, std::nullopt},
      {"not a number", "Output 0\n  Avail        : lots\n", 0, std::nullopt},
      {"the last line without its newline", "Output 0\n  Avail        : 4096", 0, 4096},
  };
  for (const auto& c : cases) EXPECT_EQ(rawMidiOutputAvail(c.text, c.subdevice), c.avail) << c.what;
}

TEST(CableRateModel, FillsWithWhatIsSentAndDrainsAtTheCableRate) {
  using namespace std::chrono_literals;
  const auto t0 = CableRateModel::Clock::now();
  CableRateModel model;
  EXPECT_EQ(model.freeBytes(1000, t0), 4096u) << "the buffer starts empty, whatever was sent before";
  EXPECT_EQ(model.freeBytes(1000 + 4096, t0), 0u) << "full";
  EXPECT_EQ(model.freeBytes(1000 + 4096, t0 + 100ms), 312u) << "a tenth of a second drains 312.5 bytes";
  EXPECT_EQ(model.freeBytes(1000 + 4096 + 312, t0 + 100ms), 0u);
  EXPECT_EQ(model.freeBytes(1000 + 4096 + 312, t0 + 10s), 4096u) << "empty, and no emptier";
  EXPECT_EQ(model.freeBytes(1000 + 4096 + 312 + 3000, t0 + 10s), 1096u);

  model.assumeFull(0, t0 + 20s);
  EXPECT_EQ(model.freeBytes(0, t0 + 20s), 0u);
  EXPECT_EQ(model.freeBytes(0, t0 + 21s), 3125u);
}

// A buffer that cannot be seen (no file, or the substream not open yet) is modelled from a full
// one; whenever the kernel's count can be read again, that count holds.
TEST(RawMidiOutputRoom, TheKernelsCountWheneverItCanBeReadElseTheModel) {
  using namespace std::chrono_literals;
  const std::string path = ::testing::TempDir() + "sonvue_rawmidi_proc";
  const auto write = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
  std::remove(path.c_str());
  RawMidiOutputRoom room(path, 1);
  const auto t0 = CableRateModel::Clock::now();
  EXPECT_EQ(room.freeBytes(0, t0), 0u) << "no file";
  EXPECT_EQ(room.freeBytes(0, t0 + 100ms), 312u);
  write(kTwoPorts);
  EXPECT_EQ(room.freeBytes(100, t0 + 100ms), 3840u) << "the file came";
  write("Keys USB\n\nOutput 1\n  Tx bytes     : 0\n");
  EXPECT_EQ(room.freeBytes(200, t0 + 200ms), 0u) << "closed again: modelled from full";
  EXPECT_EQ(room.freeBytes(200, t0 + 1200ms), 3125u);
  write(kTwoPorts);
  EXPECT_EQ(room.freeBytes(300, t0 + 1300ms), 3840u) << "one failed read does not pace it for good";
  std::remove(path.c_str());
}

// The port name snd-seq-midi gives a raw MIDI output, which tells its ports from other kernel
// clients' ports of the same card (an FM synth's "OPL3 FM Port", a MIDI 2.0 device's "Group 1").
TEST(SeqMidiPortName, TheSubstreamsNameElseTheDevicesElseTheNumbers) {
  struct Case {
    const char* what;
    RawMidiDeviceNames names;
    RawMidiSubstream at;
    std::string port;
  };
  const Case cases[] = {
      {"the substream's name", {"StageKeys", "StageKeys MIDI 1", 2, 2}, {1, 0, 0}, "StageKeys MIDI 1"},
      {"the device's, alone", {"MPU-401 UART", "", 1, 1}, {0, 0, 0}, "MPU-401 UART"},
      {"the device's, numbered among several outputs", {"UM-4", "", 3, 1}, {2, 0, 2}, "UM-4-2"},
      {"numbered among several inputs too", {"UM-4", "", 1, 2}, {2, 0, 0}, "UM-4-0"},
      {"made of the numbers", {"", "", 1, 1}, {3, 1, 0}, "MIDI 3-1"},
      {"made of the numbers, numbered", {"", "", 2, 2}, {3, 1, 1}, "MIDI 3-1-1"},
      {"cut to what a port name holds", {std::string(70, 'x'), "", 1, 1}, {0, 0, 0}, std::string(63, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(seqMidiPortName(c.names, c.at), c.port) << c.what;
}

// Which kernel ports may have a raw MIDI buffer to pace: snd-usb-audio types the synth ports of
// many sound modules GM, GS and XG too, and those have one; a MIDI 2.0 device's groups do not.
TEST(SeqMidiPortType, HardwarePortsOfEveryMidiFlavourButTheGroupsOfAMidi2Device) {
  constexpr unsigned int kUmp = 1U << 7;
  constexpr unsigned int kMidi = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE;
  struct Case {
    const char* what;
    unsigned int type;
    bool mayBe;
  };
  const Case cases[] = {
      {"a keyboard or a DIN port", kMidi | SND_SEQ_PORT_TYPE_PORT, true},
      {"a GM synth", kMidi | SND_SEQ_PORT_TYPE_MIDI_GM | SND_SEQ_PORT_TYPE_SYNTHESIZER, true},
      {"a GS module", kMidi | SND_SEQ_PORT_TYPE_MIDI_GS | SND_SEQ_PORT_TYPE_SYNTHESIZER, true},
      {"an XG module", kMidi | SND_SEQ_PORT_TYPE_MIDI_XG | SND_SEQ_PORT_TYPE_SYNTHESIZER, true},
      {"a sound module of every flavour",
       kMidi | SND_SEQ_PORT_TYPE_MIDI_GM | SND_SEQ_PORT_TYPE_MIDI_GM2 | SND_SEQ_PORT_TYPE_MIDI_GS |
           SND_SEQ_PORT_TYPE_MIDI_XG | SND_SEQ_PORT_TYPE_SYNTHESIZER,
       true},
      {"a MIDI 2.0 device's group", kMidi | kUmp, false},
      {"a software port", SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mayBeSeqMidiPortType(c.type), c.mayBe) << c.what;
}

// What a keyboard lost in the kernel, from the counts of its input's /proc file look by look.
TEST(KernelLossCount, CountsGrowthWithinAnOpeningAndAllOfANewOne) {
  using Look = KernelLossCount::Look;
  const std::optional<std::size_t> closed;
  struct Case {
    const char* what;
    std::vector<Look> looks;
    std::vector<std::size_t> lost;  // at each look
    std::optional<std::size_t> ourOpening = std::nullopt;
  };
  const Case cases[] = {
      {"the first look is the base", {{7, 100}, {7, 100}, {12, 100}}, {0, 0, 5}},
      {"the first look is the base of another's opening", {{7, 100}, {12, 100}}, {0, 5}, 300},
      {"an opening of ours counts from 0, however late the first look", {{7, 300}, {12, 300}}, {7, 5}, 300},
      {"reopened, smaller", {{40, 100}, {3, 100}}, {0, 3}},
      {"reopened by another owner, grown past the old count", {{40, 100}, {55, 200}}, {0, 55}},
      {"closed between looks, then reopened", {{40, 100}, {closed, {}}, {55, 100}}, {0, 0, 55}},
      {"closed at the first look", {{closed, {}}, {9, 100}}, {0, 9}},
      {"no owner told", {{4, {}}, {10, {}}}, {0, 6}},
  };
  for (const auto& c : cases) {
    KernelLossCount count(c.ourOpening);
    std::vector<std::size_t> lost;
    for (const auto& look : c.looks) lost.push_back(count.lostSince(look));
    EXPECT_EQ(lost, c.lost) << c.what;
  }
}

}  // namespace
