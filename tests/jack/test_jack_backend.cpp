// The native JACK backend against a real (private, dummy-driver) JACK server, with our own libjack
// player and listener on the other end.

#include "tests/support/opened.h"
#include "tests/support/jack_frame_peers.h"
#include "tests/support/jack_test_support.h"
#include "tests/support/midi_hex.h"
#include "tests/support/sysex_builders.h"
#include "tests/support/temp_files.h"
#include "backends/jack/jack_backend.h"
#include "backends/system_backend.h"
#include "ports/port_codes.h"
#include "tests/support/backend_checks.h"
#include "tests/support/recording_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace PortkitLib;
using namespace sonvue_test;

namespace {

constexpr ErrorCode kTooLarge = ErrorCode::MessageTooLarge;
constexpr ErrorCode kSystemFailure = ErrorCode::MidiSystemFailure;

const std::string kPlayerPort = "sonvue-player:out";
const std::string kListenerPort = "sonvue-listener:in";

// What the backend delivers, taken one delivery at a time with its arrival time. JACK's process
// thread posts; the test's thread takes.
class TimedSink : public InputSink {
 public:
  void receiveBytes(const unsigned char* data, std::size_t size) override { handOff_.postBytes(data, size); }
  void receiveBytesAt(const unsigned char* data, std::size_t size, ArrivalTime arrival) override {
    while (held_.load()) std::this_thread::sleep_for(1ms);
    handOff_.postBytes(data, size, arrival);
  }
  void receiveError(const PortFailure& failure) override { handOff_.postError(failure); }
  void receiveCountedError(const CountedFailure& failure, std::uint64_t times) override {
    handOff_.postCountedError(failure, times);
  }
  //! Hands each delivery to onDelivery(bytes, arrival); the ring is far larger than what the
  //! tests send, so none is split at its wrap.
  template <typename OnDelivery>
  void take(OnDelivery&& onDelivery) {
    handOff_.take([&](const unsigned char* data, std::size_t size,
                      std::optional<ArrivalTime> arrival) { onDelivery(Bytes(data, data + size), arrival); },
                  [] {});
  }
  std::optional<PortFailure> takeError() { return handOff_.takeError(); }
  //! While held, JACK's process thread is kept inside receiveBytesAt: on an asynchronous server
  //! the client then misses cycles.
  void hold(bool on) { held_.store(on); }

 private:
  std::atomic<bool> held_{false};
  InputHandOff handOff_;
};

// Channel voice of every length, system real-time, the GS reset and long SysEx, in one stream.
std::vector<Bytes> mixedMessages() {
  return {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}, {0xB3, 0x07, 0x7F}, {0xC5, 0x12},
          {0xD0, 0x40},       {0xE1, 0x00, 0x40}, {0xF8},             sysex::kGsReset,
          {0xFE},             sysex::dump(8192, 1),     {0x9F, 0x7F, 0x7F}, {0xF2, 0x10, 0x20}};
}

std::vector<Bytes> noteStream(std::size_t n) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({static_cast<unsigned char>(0x90 | (i & 15)), static_cast<unsigned char>(i % 128),
                   static_cast<unsigned char>(i / 128 % 128)});
  return out;
}

Bytes concat(const std::vector<Bytes>& ms) {
  Bytes all;
  for (const auto& m : ms) all.insert(all.end(), m.begin(), m.end());
  return all;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class JackBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { start(PrivateJackServer::Cycles::Synchronous); }

  void start(PrivateJackServer::Cycles cycles) {
    server_ = std::make_unique<PrivateJackServer>(4096, cycles);
    ASSERT_TRUE(server_->ready()) << "private JACK server did not start";
    std::string error;
    backend_ = sonvue_test::opened(JackBackend::create({}), error);
    ASSERT_NE(backend_, nullptr) << error;
  }

  // Plays the messages once our side has connected to the player's port.
  ChildProcess startPlayer(const std::vector<Bytes>& ms, std::vector<std::string> extra = {}) {
    const std::string script = files_.path("play.hex");
    writeHexFile(script, ms);
    std::vector<std::string> argv = {SONVUE_TEST_PLAYER, "--wait-connect", "60000"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(script);
    return ChildProcess(argv);
  }

  // Records into a file until `count` messages have arrived.
  ChildProcess startListener(std::size_t count, std::string& recording) {
    recording = files_.path("listen.hex");
    return ChildProcess({SONVUE_TEST_LISTENER, "--out", recording, "--count", std::to_string(count),
                         "--timeout", "60000"});
  }

  // A player that streams notes until killed and a listener that just waits, both opened as our
  // input and output once input flows.
  struct StreamingDevices {
    ChildProcess player;
    ChildProcess listener;
    std::string recording;
    std::unique_ptr<InputConnection> in;
    std::unique_ptr<OutputConnection> out;
  };
  void openStreamingDevices(StreamingDevices& d, InputSink& sink, const std::function<std::size_t()>& received) {
    d.player = startPlayer(noteStream(1000), {"--repeat", "0"});
    d.listener = startListener(1u << 30, d.recording);
    ASSERT_TRUE(inputListed(kPlayerPort));
    ASSERT_TRUE(outputListed(kListenerPort));
    std::string error;
    d.in = sonvue_test::opened(backend_->openInput({false, kPlayerPort}, sink), error);
    ASSERT_NE(d.in, nullptr) << error;
    d.out = sonvue_test::opened(backend_->openOutput({false, kListenerPort}), error);
    ASSERT_NE(d.out, nullptr) << error;
    ASSERT_TRUE(waitUntil([&] { return received() > 0; }));
  }

  bool inputListed(const std::string& name) {
    return waitUntil([&] { return contains(backend_->inputDeviceNames(), name); });
  }
  bool outputListed(const std::string& name) {
    return waitUntil([&] { return contains(backend_->outputDeviceNames(), name); });
  }

  std::unique_ptr<PrivateJackServer> server_;
  std::unique_ptr<JackBackend> backend_;
  TempFiles files_;
};

TEST_F(JackBackendTest, ListsOtherClientsPortsButNotItsOwn) {
  EXPECT_EQ(backend_->systemName(), "JACK");
  EXPECT_EQ(backend_->virtualInputName(), "Sonvue In");
  EXPECT_EQ(backend_->virtualOutputName(), "Sonvue Out");

  auto player = startPlayer({{0x90, 0x3C, 0x64}});
  std::string recording;
  auto listener = startListener(1, recording);
  ASSERT_TRUE(inputListed(kPlayerPort));
  ASSERT_TRUE(outputListed(kListenerPort));
  EXPECT_FALSE(contains(backend_->inputDeviceNames(), kListenerPort));
  EXPECT_FALSE(contains(backend_->outputDeviceNames(), kPlayerPort));

  RecordingSink sink;
  ASSERT_NO_FATAL_FAILURE(sonvue_test::ownPortsAreNeverListed(*backend_, sink, kPlayerPort, kListenerPort));
}

TEST_F(JackBackendTest, OpeningAMissingDeviceFailsWithAReason) {
  RecordingSink sink;
  sonvue_test::missingDevicesAreRefusedWithAReason(*backend_, sink);
}

TEST_F(JackBackendTest, InputDeliversPlayerBytesInOrder) {
  std::vector<Bytes> ms = mixedMessages();
  const auto notes = noteStream(20000);
  ms.insert(ms.end(), notes.begin(), notes.end());
  ms.push_back(sysex::dump(8192, 2));
  const Bytes expected = concat(ms);

  auto player = startPlayer(ms);
  ASSERT_TRUE(inputListed(kPlayerPort));
  RecordingSink sink;
  std::string error;
  auto in = sonvue_test::opened(backend_->openInput({false, kPlayerPort}, sink), error);
  ASSERT_NE(in, nullptr) << error;

  ASSERT_EQ(player.wait(60s), 0);
  ASSERT_TRUE(waitUntil([&] { return sink.size() >= expected.size(); }, 10s)) << sink.size();
  EXPECT_TRUE(sink.bytes() == expected);
  EXPECT_TRUE(sink.errors().empty());
}

TEST_F(JackBackendTest, VirtualInputReceivesWhatIsConnectedToIt) {
  RecordingSink sink;
  std::string error;
  auto in = sonvue_test::opened(backend_->openInput({true, "Sonvue In"}, sink), error);
  ASSERT_NE(in, nullptr) << error;
  const auto ms = mixedMessages();
  const std::string script = files_.path("virtual.hex");
  writeHexFile(script, ms);
  ChildProcess player({SONVUE_TEST_PLAYER, "--connect", "Sonvue:Sonvue In", "--wait-connect", "60000", script});
  ASSERT_EQ(player.wait(60s), 0);
  ASSERT_TRUE(waitUntil([&] { return sink.size() >= concat(ms).size(); }, 10s));
  EXPECT_TRUE(sink.bytes() == concat(ms));
  EXPECT_TRUE(in->isAlive());
}

TEST_F(JackBackendTest, OutputDeliversToListenerByteForByte) {
  std::string recording;
  auto listener = startListener(mixedMessages().size() + 3, recording);
  ASSERT_TRUE(outputListed(kListenerPort));
  std::string error;
  auto out = sonvue_test::opened(backend_->openOutput({false, kListenerPort}), error);
  ASSERT_NE(out, nullptr) << error;
  ASSERT_GT(backend_->maxMessageSize(), 8192u);
  // The largest message JACK takes in one piece: it cannot share a cycle with the messages before.
  std::vector<Bytes> ms = mixedMessages();
  ms.push_back(sysex::dump(backend_->maxMessageSize(), 3));
  ms.push_back({0x80, 0x40, 0x00});
  ms.push_back(sysex::dump(backend_->maxMessageSize(), 4));

  for (const auto& m : ms) {
    const MaybeFailure r = out->send(m.data(), m.size());
    ASSERT_FALSE(r) << r->sentence;
  }
  EXPECT_TRUE(out->isAlive());
  out.reset();  // closing at once still lets everything sent go out
  ASSERT_EQ(listener.wait(60s), 0);
  EXPECT_TRUE(readHexFile(recording) == ms);
}

TEST_F(JackBackendTest, OversizeSysexIsReportedNotLost) {
  std::string recording;
  auto listener = startListener(1, recording);
  ASSERT_TRUE(outputListed(kListenerPort));
  std::string error;
  auto out = sonvue_test::opened(backend_->openOutput({false, kListenerPort}), error);
  ASSERT_NE(out, nullptr) << error;

  for (std::size_t size : {backend_->maxMessageSize() + 1, std::size_t{64 * 1024}}) {
    const Bytes big = sysex::dump(size);
    const MaybeFailure r = out->send(big.data(), big.size());
    EXPECT_TRUE(r) << size;
    EXPECT_EQ(r->code, kTooLarge) << size;
    EXPECT_NE(r->sentence.find(std::to_string(size)), std::string::npos) << r->sentence;
  }
  // The port still works afterwards, and nothing of the refused messages went out.
  const Bytes note = {0x90, 0x40, 0x40};
  ASSERT_FALSE(out->send(note.data(), note.size()));
  ASSERT_EQ(listener.wait(60s), 0);
  EXPECT_TRUE(readHexFile(recording) == std::vector<Bytes>{note});
}

// Far more than the output ring and JACK's port buffer take in one cycle, sent as fast as send()
// returns: single-byte clocks (costliest in the port buffer), notes and 8 KiB SysEx. The sender
// waits for room; nothing is dropped.
TEST_F(JackBackendTest, BurstBeyondOneCycleWaitsAndLosesNothing) {
  std::vector<Bytes> ms;
  for (int i = 0; i < 8000; ++i) ms.push_back({0xF8});
  const auto notes = noteStream(8000);
  ms.insert(ms.end(), notes.begin(), notes.end());
  for (unsigned char i = 0; i < 6; ++i) ms.push_back(sysex::dump(8192, i));
  for (int i = 0; i < 4000; ++i) ms.push_back({0xFE});

  std::string recording;
  auto listener = startListener(ms.size(), recording);
  ASSERT_TRUE(outputListed(kListenerPort));
  std::string error;
  auto out = sonvue_test::opened(backend_->openOutput({false, kListenerPort}), error);
  ASSERT_NE(out, nullptr) << error;

  for (std::size_t i = 0; i < ms.size(); ++i) {
    const MaybeFailure r = out->send(ms[i].data(), ms[i].size());
    ASSERT_FALSE(r) << "message " << i << ": " << r->sentence;
  }
  ASSERT_EQ(listener.wait(120s), 0) << "listener lost events or timed out";
  const auto got = readHexFile(recording);
  ASSERT_EQ(got.size(), ms.size());
  EXPECT_TRUE(got == ms);
}

TEST_F(JackBackendTest, DeviceThatVanishesIsNoLongerAlive) {
  RecordingSink sink;
  StreamingDevices devices;
  ASSERT_NO_FATAL_FAILURE(openStreamingDevices(devices, sink, [&] { return sink.size(); }));
  ASSERT_TRUE(waitUntil([&] { return sink.size() > 3000; }));
  EXPECT_TRUE(devices.in->isAlive());
  EXPECT_TRUE(devices.out->isAlive());

  devices.player.signal(SIGKILL);
  devices.listener.signal(SIGKILL);
  EXPECT_TRUE(waitUntil([&] { return !devices.in->isAlive(); }));
  EXPECT_TRUE(waitUntil([&] { return !devices.out->isAlive(); }));
  EXPECT_TRUE(waitUntil([&] { return !contains(backend_->inputDeviceNames(), kPlayerPort); }));

  // What arrived is the script from its start, whole messages only, in order.
  const Bytes got = sink.bytes();
  const Bytes one = concat(noteStream(1000));
  ASSERT_EQ(got.size() % 3, 0u);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], one[i % one.size()]) << i;
}

TEST_F(JackBackendTest, ServerDeathIsNoticedAndClosingDoesNotHang) {
  RecordingSink sink;
  StreamingDevices devices;
  ASSERT_NO_FATAL_FAILURE(openStreamingDevices(devices, sink, [&] { return sink.size(); }));
  std::string error;
  std::unique_ptr<InputConnection> vin = sonvue_test::opened(backend_->openInput({true, "Sonvue In"}, sink), error);
  ASSERT_NE(vin, nullptr) << error;
  std::unique_ptr<OutputConnection> vout = sonvue_test::opened(backend_->openOutput({true, "Sonvue Out"}), error);
  ASSERT_NE(vout, nullptr) << error;
  // Queue output so a send after the crash would find a ring that no cycle empties any more.
  const Bytes big = sysex::dump(8000);
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(devices.out->send(big.data(), big.size()));

  server_->stop(/*crash=*/true);

  EXPECT_TRUE(waitUntil([&] { return !devices.in->isAlive(); }));
  EXPECT_TRUE(waitUntil([&] { return !devices.out->isAlive(); }));
  EXPECT_FALSE(vin->isAlive());
  EXPECT_FALSE(vout->isAlive());
  auto sent = std::async(std::launch::async, [&] { return devices.out->send(big.data(), big.size()); });
  ASSERT_EQ(sent.wait_for(60s), std::future_status::ready) << "send hangs on a dead server";
  const MaybeFailure r = sent.get();
  EXPECT_TRUE(r);
  EXPECT_EQ(r->code, kSystemFailure);
  EXPECT_TRUE(backend_->inputDeviceNames().empty());
  EXPECT_EQ(sonvue_test::opened(backend_->openOutput({true, "Sonvue Out"}), error), nullptr);
  EXPECT_FALSE(error.empty());

  auto closed = std::async(std::launch::async, [&] {
    devices.in.reset();
    devices.out.reset();
    vin.reset();
    vout.reset();
    backend_.reset();
  });
  ASSERT_EQ(closed.wait_for(60s), std::future_status::ready) << "closing hangs on a dead server";
}

// A JACK server that dies and is started again under the same name: the connections made on the
// dead one stay dead and close at once; once they are closed, the devices are listed and open
// again under the same names.
TEST_F(JackBackendTest, ReopensAfterTheServerComesBack) {
  RecordingSink oldSink;
  StreamingDevices devices;
  ASSERT_NO_FATAL_FAILURE(openStreamingDevices(devices, oldSink, [&] { return oldSink.size(); }));
  auto& player = devices.player;
  auto& listener = devices.listener;
  auto& recording = devices.recording;
  auto& oldIn = devices.in;
  auto& oldOut = devices.out;
  std::string error;

  server_->stop(/*crash=*/true);
  ASSERT_TRUE(waitUntil([&] { return !oldIn->isAlive(); }));
  EXPECT_EQ(sonvue_test::opened(backend_->openOutput({false, kListenerPort}), error), nullptr);
  ASSERT_TRUE(server_->restart());
  const auto notes = noteStream(300);
  player = startPlayer(notes);
  listener = startListener(notes.size(), recording);

  // Same names on the new server, but these were made on the dead one.
  EXPECT_FALSE(oldIn->isAlive());
  EXPECT_FALSE(oldOut->isAlive());
  const Bytes note = {0x90, 0x3C, 0x64};
  EXPECT_TRUE(oldOut->send(note.data(), note.size()));
  auto closed = std::async(std::launch::async, [&] {
    oldIn.reset();
    oldOut.reset();
  });
  ASSERT_EQ(closed.wait_for(60s), std::future_status::ready) << "closing hangs";

  ASSERT_TRUE(inputListed(kPlayerPort));
  ASSERT_TRUE(outputListed(kListenerPort));
  RecordingSink sink;
  auto in = sonvue_test::opened(backend_->openInput({false, kPlayerPort}, sink), error);
  ASSERT_NE(in, nullptr) << error;
  auto out = sonvue_test::opened(backend_->openOutput({false, kListenerPort}), error);
  ASSERT_NE(out, nullptr) << error;
  EXPECT_TRUE(in->isAlive());
  EXPECT_TRUE(out->isAlive());
  for (const auto& m : notes) ASSERT_FALSE(out->send(m.data(), m.size()));
  ASSERT_EQ(listener.wait(60s), 0);
  EXPECT_TRUE(readHexFile(recording) == notes);
  ASSERT_EQ(player.wait(60s), 0);
  ASSERT_TRUE(waitUntil([&] { return sink.size() >= concat(notes).size(); }, 10s));
  EXPECT_TRUE(sink.bytes() == concat(notes));
}

// A message forwarded within a period of its arrival leaves one period after it arrived, at the
// same frame of its period. One forwarded later goes out at once and is counted, and one sent
// without an arrival time goes out at once.
TEST_F(JackBackendTest, ForwardedMessagesLeaveOnePeriodAfterTheyArrived) {
  const jack_nframes_t period = 4096;  // PrivateJackServer's
  const auto notes = noteStream(24);
  auto isLate = [](std::size_t k) { return k % 8 == 5; };
  auto isUntimed = [](std::size_t k) { return k % 8 == 7; };
  FramePlayer player(files_, notes, "frame-player");
  FrameRecorder recorder(files_, notes.size(), "frame-recorder");
  ASSERT_TRUE(outputListed(recorder.portName()));
  ASSERT_TRUE(inputListed(player.portName()));
  TimedSink sink;
  std::string error;
  auto out = sonvue_test::opened(backend_->openOutput({false, recorder.portName()}), error);
  ASSERT_NE(out, nullptr) << error;
  auto in = sonvue_test::opened(backend_->openInput({false, player.portName()}, sink), error);  // the player starts
  ASSERT_NE(in, nullptr) << error;

  std::size_t handed = 0;
  auto handOn = [&](const Bytes& m, std::optional<ArrivalTime> arrival) {
    ASSERT_TRUE(arrival.has_value()) << "input from JACK carries the frame it arrived at";
    if (isLate(handed)) std::this_thread::sleep_for(2 * std::chrono::milliseconds(1000 * period / 48000));
    const MaybeFailure r =
        isUntimed(handed) ? out->send(m.data(), m.size()) : out->sendForwarded(m.data(), m.size(), *arrival);
    ASSERT_FALSE(r) << r->sentence;
    ++handed;
  };
  ASSERT_TRUE(waitUntil([&] {
    sink.take(handOn);
    return recorder.finished();
  }, 70s)) << handed << " handed on";
  const auto sentAt = player.sentAt();
  ASSERT_EQ(sentAt.size(), notes.size());
  const auto got = recorder.arrivals();
  ASSERT_EQ(recorder.status(), 0) << got.size() << " arrived";

  std::uint64_t missed = 0;
  std::size_t onTime = 0;
  for (std::size_t k = 0; k < notes.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(got[k].bytes == notes[k]);
    const jack_nframes_t latency = got[k].frame - sentAt[k];
    if (!isUntimed(k) && !isLate(k) && latency == period) {
      ++onTime;
      continue;
    }
    // At once: at the start of the first period after it was handed on.
    EXPECT_EQ(got[k].offset, 0u);
    if (isUntimed(k)) continue;
    EXPECT_GT(latency, period);
    ++missed;
  }
  // Only a machine too busy to hand a message on within 85 ms makes one on its way miss its turn.
  EXPECT_GE(onTime, 1u);
  EXPECT_EQ(backend_->missedTurns(), missed);
}

// On a server that runs its cycles without a client that is late.
class JackBackendAsyncTest : public JackBackendTest {
 protected:
  void SetUp() override { start(PrivateJackServer::Cycles::Asynchronous); }
};

// Our process thread is held up (inside the sink) while the server runs on: the notes a player
// sends one a cycle in the cycles we missed are gone, and one report says how many cycles.
TEST_F(JackBackendAsyncTest, MissedCyclesAreReportedOnceWithTheirCount) {
  const jack_nframes_t period = 4096;  // PrivateJackServer's
  const auto notes = noteStream(1000);  // 85 s of them
  auto player = startPlayer(notes, {"--per-cycle", "1"});
  ASSERT_TRUE(inputListed(kPlayerPort));
  TimedSink sink;
  std::string error;
  auto in = sonvue_test::opened(backend_->openInput({false, kPlayerPort}, sink), error);
  ASSERT_NE(in, nullptr) << error;
  struct Arrival {
    std::size_t note;  // its place in the player's stream
    jack_nframes_t frame;
  };
  std::vector<Arrival> arrivals;
  std::vector<PortFailure> reports;
  auto collect = [&] {
    sink.take([&](const Bytes& m, std::optional<ArrivalTime> arrival) {
      const auto note = std::find(notes.begin(), notes.end(), m);
      ASSERT_TRUE(note != notes.end() && arrival);
      arrivals.push_back({static_cast<std::size_t>(note - notes.begin()), static_cast<jack_nframes_t>(*arrival)});
    });
    while (auto report = sink.takeError()) reports.push_back(*report);
  };
  ASSERT_TRUE(waitUntil([&] {
    collect();
    return !arrivals.empty();
  }));

  sink.hold(true);
  std::this_thread::sleep_for(500ms);
  sink.hold(false);
  ASSERT_TRUE(waitUntil([&] {
    collect();
    return !reports.empty();
  }, 30s)) << "the missed cycles were not reported";
  // 30 cycles, longer than a run's quiet end (2 s): a second report would have come by then.
  const std::size_t reportedAt = arrivals.size();
  ASSERT_TRUE(waitUntil([&] {
    collect();
    return arrivals.size() >= reportedAt + 30;
  }, 30s));

  ASSERT_EQ(reports.size(), 1u) << reports.back().sentence;
  EXPECT_EQ(reports[0].code, ErrorCode::InputOverrun);
  const std::string opening = "The program missed ";
  ASSERT_EQ(reports[0].sentence.rfind(opening, 0), 0u) << reports[0].sentence;
  const std::uint64_t missed = std::stoull(reports[0].sentence.substr(opening.size()));
  EXPECT_EQ(reports[0].sentence, opening + std::to_string(missed) +
                                     " of JACK's processing cycles: messages sent then may have been lost.");
  // Each note that never arrived was sent in a cycle the report counts, and the report counts only
  // cycles that brought us nothing. Bounds, not one number: a client that comes back late may read
  // the cycle before's note, and a busy machine may make the player skip a cycle too.
  std::size_t lost = 0;
  for (std::size_t k = 1; k < arrivals.size(); ++k) {
    ASSERT_GT(arrivals[k].note, arrivals[k - 1].note) << "out of order at " << k;
    lost += arrivals[k].note - arrivals[k - 1].note - 1;
  }
  const std::size_t cyclesWithoutNote =
      (arrivals.back().frame - arrivals.front().frame) / period + 1 - arrivals.size();
  EXPECT_GT(lost, 0u) << "no cycle was missed";
  EXPECT_LE(lost, missed);
  EXPECT_LE(missed, cyclesWithoutNote);
}

// Without ALSA here: the JACK server named by JACK_DEFAULT_SERVER is chosen, and without any
// server the backend has no devices and fails opens with a reason.
TEST(SystemBackend, PicksJackWhenRunningElseNone) {
  if (::access("/dev/snd/seq", R_OK | W_OK) == 0) GTEST_SKIP() << "an ALSA sequencer exists here";
  {
    PrivateJackServer server;
    ASSERT_TRUE(server.ready());
    auto backend = makeSystemBackend();
    EXPECT_EQ(backend->systemName(), "JACK");
    EXPECT_NE(dynamic_cast<JackBackend*>(backend.get()), nullptr) << "the native JACK backend";
  }
  ::setenv("JACK_DEFAULT_SERVER", "sonvue-test-no-such-server", 1);
  auto none = makeSystemBackend();
  EXPECT_EQ(none->systemName(), "none");
  EXPECT_NE(none->unavailableReason(), "");
  EXPECT_TRUE(none->inputDeviceNames().empty());
  EXPECT_TRUE(none->outputDeviceNames().empty());
  EXPECT_EQ(none->virtualInputName(), std::nullopt);
  RecordingSink sink;
  std::string error;
  EXPECT_EQ(sonvue_test::opened(none->openInput({true, "Sonvue In"}, sink), error), nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_EQ(sonvue_test::opened(none->openOutput({false, "x"}), error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
