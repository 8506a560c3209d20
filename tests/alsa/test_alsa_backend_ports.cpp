// The port component (MIDIInput, MIDIOutput) over AlsaBackend on the kernel's ALSA sequencer,
// against a sequencer client of the test's own: every message byte for byte both ways, long
// SysEx, bursts, an input overrun, devices that vanish and PipeWire's MIDI bridge listening in,
// as the user's program meets them.

#include "alsa_backend_fixture.h"
#include "backends/alsa/alsa_backend.h"
#include "pipewire_session.h"
#include "ports/midi_input.h"
#include "ports/midi_output.h"
#include "midi/midi_stream_parser.h"
#include "ports/port_codes.h"
#include "tests/support/wait_with_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace PortkitLib;
using namespace PortkitLib::alsa;
using namespace sonvue_test;

namespace {

// In the emulated VM a step can take long: this bound only guards against hangs.
constexpr auto kVmBound = 120s;

struct Reported {
  std::int16_t code;
  QString message;
};

// The messages queued at the input, oldest first, taken out of the queue.
std::vector<Bytes> takeQueued(MIDIInput& input) {
  std::vector<Bytes> out;
  while (input.QueuedCount() > 0) {
    if (input.Status() == 0xF0) {
      const std::string& s = input.SysExData();
      out.emplace_back(s.begin(), s.end());
    } else {
      const auto status = static_cast<unsigned char>(input.Status());
      const Bytes full = {status, static_cast<unsigned char>(input.Data1()), static_cast<unsigned char>(input.Data2())};
      out.emplace_back(full.begin(), full.begin() + static_cast<long>(midi::messageLengthForStatus(status)));
    }
    input.setPortCommand(PortCommand::Dequeue);
  }
  return out;
}

void send(MIDIOutput& output, const Bytes& m) {
  output.setStatus(m[0]);
  if (m[0] == 0xF0) {
    output.setSysExData(std::string(m.begin(), m.end()));
  } else {
    output.setData1(m.size() > 1 ? m[1] : 0);
    output.setData2(m.size() > 2 ? m[2] : 0);
  }
  output.setPortCommand(PortCommand::Send);
}

template <typename Port>
bool openDevice(Port& port, const std::string& name) {
  const std::int16_t count = port.DeviceCount();
  for (std::int16_t i = 0; i < count; ++i) {
    port.setDeviceIndex(i);
    if (port.DeviceName() == name) {
      port.setPortCommand(PortCommand::Open);
      return port.PortState() == kPortOpen;
    }
  }
  return false;
}

struct Traffic {
  const char* name;
  std::vector<Bytes> (*messages)();
};
void PrintTo(const Traffic& t, std::ostream* os) { *os << t.name; }

std::vector<Bytes> longSysEx(std::size_t size) {
  // A message on each side shows that the pieces are joined in place.
  return {{0x90, 0x3C, 0x64}, sysex::dump(size, 5), {0xB0, 0x07, 0x10}};
}

// The burst a user reported: patch dumps, a thousand note on/off pairs, twenty thousand
// controller changes, as fast as they come.
std::vector<Bytes> reportedBurst() {
  std::vector<Bytes> ms = {sysex::dump(8192, 1), sysex::dump(65536, 2)};
  for (int i = 0; i < 1000; ++i) {
    ms.push_back({0x90, static_cast<unsigned char>(i % 128), 100});
    ms.push_back({0x80, static_cast<unsigned char>(i % 128), 0});
  }
  for (int i = 0; i < 20000; ++i) ms.push_back({0xB0, static_cast<unsigned char>(i % 120), static_cast<unsigned char>(i / 120 % 128)});
  return ms;
}

const Traffic kTraffic[] = {
    {"Mixed", &mixedMessages},
    {"SysEx8KiB", [] { return longSysEx(8 * 1024); }},
    {"SysEx64KiB", [] { return longSysEx(64 * 1024); }},
    {"SysEx1MiB", [] { return longSysEx(1024 * 1024); }},
    {"ReportedBurst", &reportedBurst},
    {"Burst100000", [] { return noteStream(100000); }},
};

class AlsaPortsTest : public AlsaBackendFixture {
 protected:
  void SetUp() override {
    AlsaBackendFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    input_ = std::make_unique<MIDIInput>(*backend_);
    output_ = std::make_unique<MIDIOutput>(*backend_);
    QObject::connect(input_.get(), &MIDIInput::Error, [this](std::int16_t c, const QString& m) { inputErrors_.push_back({c, m}); });
    QObject::connect(output_.get(), &MIDIOutput::Error, [this](std::int16_t c, const QString& m) { outputErrors_.push_back({c, m}); });
  }

  void TearDown() override {
    output_.reset();
    input_.reset();
  }

  //! Sends the messages through the output, open on the peer's destination: the peer gets every
  //! message whole, in order, once, and the output reports nothing.
  void sendAndExpectEveryMessageDelivered(const std::vector<Bytes>& ms) {
    const Bytes expected = concat(ms);
    for (const auto& m : ms) send(*output_, m);
    ASSERT_TRUE(waitWithEvents([&] { return peer_->receivedSize() >= expected.size(); }, kVmBound))
        << peer_->receivedSize() << " of " << expected.size() << " bytes\n" << describe(outputErrors_);
    EXPECT_TRUE(peer_->received() == expected);
    EXPECT_EQ(peer_->overruns(), 0);
    waitWithEvents([] { return false; }, 200ms);
    EXPECT_EQ(peer_->receivedSize(), expected.size());
    EXPECT_TRUE(outputErrors_.empty()) << describe(outputErrors_);
  }

  static std::string describe(const std::vector<Reported>& reports) {
    std::string s;
    for (const auto& r : reports) s += std::to_string(r.code) + ": " + r.message.toStdString() + "\n";
    return s;
  }

  std::unique_ptr<MIDIInput> input_;
  std::unique_ptr<MIDIOutput> output_;
  std::vector<Reported> inputErrors_;
  std::vector<Reported> outputErrors_;
};

class AlsaTrafficTest : public AlsaPortsTest, public ::testing::WithParamInterface<Traffic> {};

TEST_P(AlsaTrafficTest, InputQueuesEveryMessageWholeInOrderOnce) {
  const auto ms = GetParam().messages();
  ASSERT_TRUE(openDevice(*input_, peer_->sourceName()));
  input_->setPortCommand(PortCommand::Start);
  ASSERT_TRUE(peer_->hasListener());

  std::vector<Bytes> got;
  bool played = false;
  std::thread player([&] { played = peer_->play(ms); });
  const bool complete = waitWithEvents([&] {
    auto more = takeQueued(*input_);
    got.insert(got.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return got.size() >= ms.size();
  }, kVmBound);
  player.join();
  ASSERT_TRUE(played) << "the peer could not send";
  ASSERT_TRUE(complete) << got.size() << " of " << ms.size() << " messages\n" << describe(inputErrors_);
  EXPECT_TRUE(got == ms);
  waitWithEvents([] { return false; }, 200ms);
  EXPECT_TRUE(takeQueued(*input_).empty()) << "more messages than were sent";
  EXPECT_TRUE(inputErrors_.empty()) << describe(inputErrors_);
}

TEST_P(AlsaTrafficTest, OutputDeliversEveryMessageWholeInOrderOnce) {
  ASSERT_TRUE(openDevice(*output_, peer_->destinationName()));
  sendAndExpectEveryMessageDelivered(GetParam().messages());
}

INSTANTIATE_TEST_SUITE_P(Alsa, AlsaTrafficTest, ::testing::ValuesIn(kTraffic),
                         [](const auto& info) { return std::string(info.param.name); });

// A message the kernel cannot fit into the program's input buffer at all is dropped there (and
// with it whatever the buffer holds when the program reads next): the user is told, and input
// goes on.
TEST_F(AlsaPortsTest, InputOverrunIsShownToTheUser) {
  ASSERT_TRUE(openDevice(*input_, peer_->sourceName()));
  input_->setPortCommand(PortCommand::Start);
  const Bytes tooLarge = sysex::dump(static_cast<std::size_t>(backend_->inputPoolCells() + 1) * 28);
  EXPECT_LT(peer_->sendWhole(tooLarge), 0);

  const auto overrun = static_cast<std::int16_t>(ErrorCode::InputOverrun);
  ASSERT_TRUE(waitWithEvents([&] {
    return std::any_of(inputErrors_.begin(), inputErrors_.end(), [&](const Reported& r) { return r.code == overrun; });
  }, kVmBound)) << describe(inputErrors_);
  EXPECT_NE(overrun, static_cast<std::int16_t>(ErrorCode::Notice));
  EXPECT_EQ(input_->PortState(), kPortStarted);
  const std::vector<Bytes> after = {{0x90, 0x40, 0x7F}};
  ASSERT_TRUE(peer_->play(after));
  std::vector<Bytes> got;
  ASSERT_TRUE(waitWithEvents([&] {
    auto more = takeQueued(*input_);
    got.insert(got.end(), more.begin(), more.end());
    return !got.empty();
  }, kVmBound));
  EXPECT_TRUE(got == after);
}

// The first VirMIDI card's raw MIDI device for its port 0, or "" where there is none.
std::string virmidiRawDevice() {
  for (int card = 0; card < 32; ++card) {
    std::ifstream id("/proc/asound/card" + std::to_string(card) + "/id");
    std::string name;
    if (id >> name && name == "VirMIDI") return "/dev/snd/midiC" + std::to_string(card) + "D0";
  }
  return {};
}

// A kernel MIDI driver as the sender: it cuts SysEx into pieces and sends without waiting for
// room, as a USB interface does. Dumps that took more than the kernel's default input buffer
// (200 events) arrive whole.
TEST_F(AlsaPortsTest, KernelDriverSysExDumpsArriveWhole) {
  const std::string device = virmidiRawDevice();
  if (device.empty()) GTEST_SKIP() << "no VirMIDI card (snd-virmidi) here";
  const std::vector<Bytes> ms = {{0xB0, 0x07, 0x64}, sysex::dump(8192, 1), {0xC0, 0x05},
                                 sysex::dump(8192, 2), sysex::dump(8192, 3), {0xB0, 0x0A, 0x40}};
  ASSERT_TRUE(openDevice(*input_, "Virtual Raw MIDI 0-0:VirMIDI 0-0"));
  input_->setPortCommand(PortCommand::Start);
  {
    std::ofstream raw(device, std::ios::binary);
    ASSERT_TRUE(raw.is_open()) << device;
    const Bytes all = concat(ms);
    raw.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  }
  std::vector<Bytes> got;
  const bool complete = waitWithEvents([&] {
    auto more = takeQueued(*input_);
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= ms.size();
  }, 30s);
  ASSERT_TRUE(complete) << got.size() << " of " << ms.size() << " messages\n" << describe(inputErrors_);
  EXPECT_TRUE(got == ms);
  EXPECT_TRUE(inputErrors_.empty()) << describe(inputErrors_);
}

// On a PipeWire desktop, once anything is linked in PipeWire's graph, its MIDI bridge subscribes to
// every sequencer port, our output's too, with a small input pool (200 events in PipeWire 0.3.65)
// that PipeWire empties once per cycle: our output waits for its room as for any program's. What
// the bridge passes into the graph is PipeWire's affair; the synth the user chose gets everything,
// whole and in order, and nothing is reported.
TEST_F(AlsaPortsTest, WithPipeWiresBridgeListeningTheSynthGetsEverything) {
  if (!PipeWireSession::installed())
    GTEST_SKIP() << "PipeWire and WirePlumber are not installed (scripts/install-deps.sh installs them)";
  // A link elsewhere in the graph, between the ports of an idle client, there before the bridge.
  const AlsaTestPeer linked("sonvue-pipewire-linked");
  ASSERT_TRUE(linked.ok());
  PipeWireSession pipewire;
  ASSERT_TRUE(pipewire.waitForBridge()) << "WirePlumber made no MIDI bridge\n" << pipewire.log();
  ASSERT_TRUE(pipewire.linkThroughTheBridge("sonvue-pipewire-linked")) << pipewire.log();
  ASSERT_TRUE(openDevice(*output_, peer_->destinationName()));
  const auto bridgeListens = [&] {
    return pipewire.listensTo(backend_->clientId(), backend_->virtualOutputName().value());
  };
  ASSERT_TRUE(waitUntil(bridgeListens)) << "PipeWire's bridge did not subscribe to our output\n" << pipewire.log();

  // Thousands of messages and a SysEx dump among them: the bridge's pool many times over.
  auto ms = noteStream(3000);
  ms.insert(ms.begin() + 1500, sysex::dump(32768, 6));
  sendAndExpectEveryMessageDelivered(ms);
  EXPECT_TRUE(bridgeListens()) << "the bridge left before the end";
}

TEST_F(AlsaPortsTest, VanishedDevicesCloseThePortsWithAReport) {
  ASSERT_TRUE(openDevice(*input_, peer_->sourceName()));
  input_->setPortCommand(PortCommand::Start);
  ASSERT_TRUE(openDevice(*output_, peer_->destinationName()));

  peer_->close();
  const auto vanished = static_cast<std::int16_t>(ErrorCode::DeviceVanished);
  ASSERT_TRUE(waitWithEvents([&] { return !inputErrors_.empty() && !outputErrors_.empty(); }, 20s))
      << describe(inputErrors_) << describe(outputErrors_);
  EXPECT_EQ(inputErrors_.front().code, vanished) << describe(inputErrors_);
  EXPECT_EQ(outputErrors_.front().code, vanished) << describe(outputErrors_);
  EXPECT_EQ(input_->PortState(), kPortClosed);
  EXPECT_EQ(output_->PortState(), kPortClosed);
}

}  // namespace
