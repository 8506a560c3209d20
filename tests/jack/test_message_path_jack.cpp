// The whole message path on a real MIDI system: our player plays into the port component's input
// (the JACK backend on a private server), the path forwards through the output to our listener.

#include "tests/support/opened.h"
#include "tests/support/jack_frame_peers.h"
#include "tests/support/jack_test_support.h"
#include "tests/support/midi_hex.h"
#include "tests/support/sysex_builders.h"
#include "tests/support/temp_files.h"
#include "tests/support/wait_with_events.h"

#include <gtest/gtest.h>

#include "messages/message_path.h"
#include "ports/midi_input.h"
#include "ports/midi_output.h"
#include "backends/jack/jack_backend.h"
#include "backends/system_backend.h"
#include "tests/support/fake_host.h"

using namespace sonvue_test;
using PortkitLib::PortCommand;

namespace {

// Selects the device of this name on a port, looking again until it is listed.
template <typename Port>
bool selectDevice(Port& port, const std::string& name) {
  return waitUntil([&] {
    const int count = port.DeviceCount();
    for (std::int16_t i = 0; i < count; ++i) {
      port.setDeviceIndex(i);
      if (port.DeviceName() == name) return true;
    }
    return false;
  });
}

struct PathCase {
  const char* name;
  bool resetsDropped;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }  // short ctest names

class JackPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(JackPathTest, PlayedMessagesReachTheListenerAsTheRulesSay) {
  PrivateJackServer server;
  ASSERT_TRUE(server.ready());
  auto backend = PortkitLib::makeSystemBackend();
  ASSERT_EQ(backend->systemName(), "JACK");

  const Bytes dump = sysex::dump(8192);
  std::vector<Bytes> played, expected;
  auto add = [&](const Bytes& m, bool forwarded) {
    played.push_back(m);
    if (forwarded) expected.push_back(m);
  };
  const bool resetsDropped = GetParam().resetsDropped;
  for (int i = 0; i < 500; ++i) {
    const auto note = static_cast<unsigned char>(i % 128);
    add({0x90, note, 100}, true);
    add({0xFE}, false);                // Active Sensing is filtered at the input
    add({0x90, note, 90}, false);      // a repeated Note On: dropped
    add({0xB0, 7, note}, true);
    add({0xF8}, false);                // other system messages are not passed on
    add({0x80, note, 0}, true);
    if (i % 100 == 0) {
      add(sysex::kGsReset, !resetsDropped);
      add(dump, true);
    }
  }

  TempFiles files;
  const std::string script = files.path("play.hex");
  writeHexFile(script, played);
  const std::string recording = files.path("listen.hex");
  ChildProcess listener({SONVUE_TEST_LISTENER, "--name", "synth", "--out", recording, "--count",
                         std::to_string(expected.size()), "--timeout", "120000"});
  ChildProcess player({SONVUE_TEST_PLAYER, "--name", "keys", "--wait-connect", "60000", script});

  PortkitLib::MIDIInput input(*backend);
  PortkitLib::MIDIOutput output(*backend);
  PIANO1 state;
  sonvue_test::FakeHost host;
  host.resetsDropped = resetsDropped;
  MessagePath path(input, output, state, host);
  QObject::connect(&input, &PortkitLib::MIDIInput::Message, [&] { path.MIDIInput1_Message(); });

  ASSERT_TRUE(selectDevice(output, "synth:in"));
  output.setPortCommand(PortCommand::Open);
  ASSERT_EQ(output.PortState(), 1);
  ASSERT_TRUE(selectDevice(input, "keys:out"));
  input.setPortCommand(PortCommand::Open);
  input.setPortCommand(PortCommand::Start);
  input.setStatusFilter(0xFE, true);
  ASSERT_GE(input.PortState(), 1);

  ASSERT_TRUE(waitWithEvents([&] { return listener.wait(0ms).has_value(); }, 60s));
  EXPECT_EQ(listener.wait(0ms), 0) << "the listener lost events or timed out";
  const auto got = readHexFile(recording);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);

  input.setPortCommand(PortCommand::Stop);
  input.setPortCommand(PortCommand::Close);
  output.setPortCommand(PortCommand::Close);
}

INSTANTIATE_TEST_SUITE_P(Options, JackPathTest,
                         testing::Values(PathCase{"ResetsPassed", false}, PathCase{"ResetsDropped", true}),
                         [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// Through the ports and the path, every message keeps its place in time: it leaves one period
// after it arrived, at the same frame of its period, unless it missed its turn (counted), which
// only a machine too busy to pass a message on within 85 ms makes happen.
TEST(JackPathTiming, MessagesLeaveOnePeriodAfterTheyArrivedAtTheSameFrame) {
  PrivateJackServer server;
  ASSERT_TRUE(server.ready());
  std::string error;
  auto backend = sonvue_test::opened(PortkitLib::JackBackend::create({}), error);
  ASSERT_NE(backend, nullptr) << error;
  const jack_nframes_t period = 4096;  // PrivateJackServer's

  std::vector<Bytes> played;  // every length of channel message the path forwards
  for (unsigned char i = 0; i < 8; ++i) {
    played.push_back({0x90, static_cast<unsigned char>(60 + i), 100});
    played.push_back({0xC0, i});
    played.push_back({0x80, static_cast<unsigned char>(60 + i), 0});
  }
  TempFiles files;
  FramePlayer keys(files, played, "keys");
  FrameRecorder synth(files, played.size(), "synth");

  PortkitLib::MIDIInput input(*backend);
  PortkitLib::MIDIOutput output(*backend);
  PIANO1 state;
  sonvue_test::FakeHost host;
  MessagePath path(input, output, state, host);
  QObject::connect(&input, &PortkitLib::MIDIInput::Message, [&] { path.MIDIInput1_Message(); });
  std::string reports;
  auto note = [&](std::int16_t code, const QString& message) {
    reports += std::to_string(code) + " " + message.toStdString() + "\n";
  };
  QObject::connect(&input, &PortkitLib::MIDIInput::Error, note);
  QObject::connect(&output, &PortkitLib::MIDIOutput::Error, note);
  ASSERT_TRUE(selectDevice(output, "synth:in"));
  output.setPortCommand(PortCommand::Open);
  ASSERT_TRUE(selectDevice(input, "keys:out"));
  input.setPortCommand(PortCommand::Open);  // the player starts once connected
  input.setPortCommand(PortCommand::Start);

  ASSERT_TRUE(waitWithEvents([&] { return synth.finished(); }, 70s));
  const auto sentAt = keys.sentAt();
  ASSERT_EQ(sentAt.size(), played.size());
  const auto got = synth.arrivals();
  std::string arrived;
  for (const auto& a : got) arrived += toHexLine(a.bytes) + " at " + std::to_string(a.frame) + "\n";
  ASSERT_EQ(synth.status(), 0) << got.size() << " arrived, " << host.lines.size() << " shown, missed turns "
                               << backend->missedTurns() << ":\n" << arrived << reports;
  std::uint64_t missed = 0;
  for (std::size_t k = 0; k < played.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(got[k].bytes == played[k]);
    const jack_nframes_t latency = got[k].frame - sentAt[k];
    if (latency == period) continue;
    EXPECT_GT(latency, period);
    EXPECT_EQ(got[k].offset, 0u) << "one that missed its turn goes at once";
    ++missed;
  }
  EXPECT_LT(missed, played.size());
  EXPECT_EQ(backend->missedTurns(), missed);
}

}  // namespace
