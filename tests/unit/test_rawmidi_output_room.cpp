// The room of a raw MIDI output buffer behind a hardware port: the kernel's /proc text read, and
// the cable-rate model used where that text cannot be read.

#include "backends/alsa/rawmidi_output_room.h"

#include <gtest/gtest.h>

#include <string>

using namespace PortkitLib;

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

// A card with no /proc file (here: none at all) is paced by the model from an empty buffer.
TEST(RawMidiOutputRoom, ABufferThatCannotBeReadIsModelled) {
  using namespace std::chrono_literals;
  RawMidiOutputRoom room(/*card=*/99, /*sequencerPort=*/0);
  const auto t0 = CableRateModel::Clock::now();
  EXPECT_EQ(room.freeBytes(0, t0), 4096u);
  EXPECT_EQ(room.freeBytes(4096, t0), 0u);
  EXPECT_EQ(room.freeBytes(4096, t0 + 1s), 3125u);
}

}  // namespace
