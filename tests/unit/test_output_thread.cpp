// The output port's own thread: Send hands a message over and returns, whatever the receiver
// does; messages go out in order, each once; what cannot go out is reported, once per run; and
// Close, a reopen and the port's end keep what was sent before in its place.
#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ports/output_sender.h"
#include "tests/support/port_fixture.h"
#include "tests/support/wait_with_events.h"

using PortkitLib::ErrorCode;
using PortkitLib::MIDIOutput;
using PortkitLib::OutputSender;
using PortkitLib::PortCommand;
using sonvue_test::waitWithEvents;
using sonvue_test::bytes;
using sonvue_test::settle;

namespace {

std::string dumpOf(std::size_t size, int seed) {
  std::string m(size, static_cast<char>(seed % 128));
  m.front() = '\xF0';
  m.back() = '\xF7';
  return m;
}

std::string note(int i) { return bytes({0x90 | (i >> 14 & 0xF), i >> 7 & 0x7F, i & 0x7F}); }

// Outputs on "Synth" and "Module" of an in-memory system.
class OutputThreadTest : public testing::Test {
 protected:
  OutputThreadTest() {
    QObject::connect(&output, &MIDIOutput::Error, [this](std::int16_t code, const QString& message) {
      errors.emplace_back(code, message);
    });
  }

  void open(std::int16_t device) {
    output.setDeviceIndex(device);
    output.setPortCommand(PortCommand::Open);
    ASSERT_EQ(output.PortState(), PortkitLib::kPortOpen);
  }
  //! Sends each message as the message path does: a SysEx whole, anything else by its fields.
  void send(const std::vector<std::string>& messages) {
    for (const auto& m : messages) {
      const auto at = [&](std::size_t i) { return static_cast<std::int16_t>(i < m.size() ? static_cast<unsigned char>(m[i]) : 0); };
      output.setStatus(at(0));
      output.setData1(at(1));
      output.setData2(at(2));
      output.setSysExData(m);
      output.setPortCommand(PortCommand::Send);
    }
  }
  std::size_t closes(const std::string& device) const {
    const auto events = backend.events();
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), "close out " + device));
  }
  bool reported(ErrorCode code) const {
    return std::any_of(errors.begin(), errors.end(), [&](const auto& e) { return e.first == static_cast<int>(code); });
  }

  PortkitLib::InMemoryBackend backend{{}, {"Synth", "Module"}};
  MIDIOutput output{backend};
  sonvue_test::OutputDelivery synth{output, backend, "Synth"};
  std::vector<std::pair<int, QString>> errors;
};

TEST_F(OutputThreadTest, SendReturnsAndTheEventLoopRunsWhileTheReceiverTakesNothing) {
  open(0);
  backend.holdSends("Synth");
  std::vector<std::string> played;
  for (int i = 0; i < 1000; ++i) played.push_back(i % 100 == 0 ? dumpOf(64 * 1024, i) : note(i));
  send(played);
  ASSERT_TRUE(backend.waitForHeldSend("Synth"));

  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  ASSERT_TRUE(waitWithEvents([&] { return timerRan; }));
  EXPECT_EQ(backend.sentCount("Synth"), 0u) << "the receiver is still holding";
  EXPECT_TRUE(errors.empty());

  backend.letThrough("Synth");
  EXPECT_EQ(synth.got(), played);
}

// A receiver with room takes the message during Send itself, with no hand-over to the output
// thread. One that has to wait for room waits in the output thread, and the next ones behind it.
TEST_F(OutputThreadTest, AMessageThatFindsRoomGoesOutDuringSendAndOneThatWaitsKeepsItsPlace) {
  open(0);
  send({note(1)});
  EXPECT_EQ(backend.sent("Synth"), std::vector<std::string>{note(1)});

  backend.holdSends("Synth");
  send({note(2), note(3), note(4)});
  ASSERT_TRUE(backend.waitForHeldSend("Synth"));
  EXPECT_EQ(backend.sentCount("Synth"), 1u);
  backend.letThrough("Synth");
  EXPECT_EQ(synth.got(), (std::vector<std::string>{note(1), note(2), note(3), note(4)}));
  settle();
  EXPECT_TRUE(errors.empty());
}

// A receiver that takes a few messages now and then, while the UI thread sends SysEx dumps of all
// sizes between short messages as fast as it can.
TEST_F(OutputThreadTest, EveryMessageGoesOutOnceInOrderToASlowReceiver) {
  open(0);
  backend.holdSends("Synth");
  std::vector<std::string> played;
  for (int i = 0; i < 20000; ++i) played.push_back(i % 97 == 0 ? dumpOf(3 + static_cast<std::size_t>(i) % 5000, i) : note(i));
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (std::size_t batch = 1; !done; batch = batch % 7 + 1)
      if (backend.waitForHeldSend("Synth", std::chrono::milliseconds(100))) backend.letThrough("Synth", batch);
  });
  send(played);
  const auto got = synth.got();
  done = true;
  receiver.join();
  EXPECT_EQ(got.size(), played.size());
  EXPECT_TRUE(got == played);
  settle();
  EXPECT_TRUE(errors.empty());
}

// What finds the queue full is not sent. The first refusal is reported at once; the run goes on
// while the receiver takes a message now and then (the queue stays above half full), and when
// the queue has room again one report counts every refusal. The next refusal starts a new run.
TEST_F(OutputThreadTest, ARunOfRefusalsIsReportedAtOnceAndCountedWhenTheQueueHasRoomAgain) {
  open(0);
  const std::string dump = dumpOf(std::size_t{1} << 20, 1);
  const std::size_t fit = OutputSender::kCapacity / (dump.size() + OutputSender::kEntryBytes);
  ASSERT_GE(fit, 4u) << "the queue holds a few 1 MiB dumps";
  const auto dumps = [&](std::size_t n) { return std::vector<std::string>(n, dump); };
  std::vector<std::string> expected{note(0)};
  backend.holdSends("Synth");
  send({note(0)});
  ASSERT_TRUE(backend.waitForHeldSend("Synth"));  // taken off the queue; it empties
  send(dumps(fit + 3));
  expected.insert(expected.end(), fit, dump);
  settle();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, static_cast<int>(ErrorCode::SendFailed));
  EXPECT_TRUE(errors[0].second.contains("Synth")) << errors[0].second.toStdString();

  // Two go out: the queue has room for two more, still more than half full.
  backend.letThrough("Synth", 2);
  ASSERT_TRUE(backend.waitForSendsEnded("Synth", 2));
  ASSERT_TRUE(backend.waitForHeldSend("Synth"));
  send(dumps(4));
  expected.insert(expected.end(), 2, dump);
  settle();
  EXPECT_EQ(errors.size(), 1u) << "the same run: " << errors.back().second.toStdString();

  backend.letThrough("Synth");
  ASSERT_TRUE(backend.waitForSendsEnded("Synth", expected.size()));
  EXPECT_TRUE(backend.sent("Synth") == expected);
  ASSERT_TRUE(waitWithEvents([&] { return errors.size() == 2; }));
  EXPECT_EQ(errors[1].first, static_cast<int>(ErrorCode::SendFailed));
  EXPECT_TRUE(errors[1].second.contains("5 messages were not sent to the MIDI output \"Synth\""))
      << errors[1].second.toStdString();
  EXPECT_TRUE(errors[1].second.contains("takes messages again")) << errors[1].second.toStdString();

  backend.holdSends("Synth");
  send({note(1)});
  ASSERT_TRUE(backend.waitForHeldSend("Synth"));
  send(dumps(fit + 1));
  settle();
  ASSERT_EQ(errors.size(), 3u) << "a new run";
  EXPECT_EQ(errors[2], errors[0]);
  backend.letThrough("Synth");
  ASSERT_TRUE(waitWithEvents([&] { return errors.size() == 4; }));
  EXPECT_TRUE(errors[3].second.contains("1 message was not sent")) << errors[3].second.toStdString();
}

// A run still going when the port closes, or its device vanishes, is counted then: nothing more
// can be refused, and nothing else would tell.
TEST_F(OutputThreadTest, ARunOfRefusalsStillGoingWhenThePortClosesIsCountedThen) {
  const std::string dump = dumpOf(std::size_t{1} << 20, 1);
  const std::size_t fit = OutputSender::kCapacity / (dump.size() + OutputSender::kEntryBytes);
  for (const bool vanishes : {false, true}) {
    SCOPED_TRACE(vanishes ? "device vanishes" : "Close");
    errors.clear();
    backend.setOutputDevices({"Synth", "Module"});
    open(0);
    backend.holdSends("Synth");
    send({note(0)});
    ASSERT_TRUE(backend.waitForHeldSend("Synth"));
    send(std::vector<std::string>(fit + 2, dump));
    if (vanishes) {
      backend.removeDevice("Synth");
      ASSERT_TRUE(waitWithEvents([&] { return output.PortState() == PortkitLib::kPortClosed; }));
    } else {
      output.setPortCommand(PortCommand::Close);
    }
    const std::size_t before = closes("Synth");
    backend.letThrough("Synth");
    ASSERT_TRUE(waitWithEvents([&] { return closes("Synth") > before; }));
    settle();
    ASSERT_EQ(errors.size(), vanishes ? 3u : 2u);
    if (vanishes) {
      EXPECT_EQ(errors[1].first, static_cast<int>(ErrorCode::DeviceVanished));
    }
    EXPECT_EQ(errors.back().first, static_cast<int>(ErrorCode::SendFailed));
    EXPECT_TRUE(errors.back().second.contains("2 messages were not sent")) << errors.back().second.toStdString();
    EXPECT_FALSE(errors.back().second.contains("takes messages again")) << errors.back().second.toStdString();
    backend.clearSent();
  }
}

TEST_F(OutputThreadTest, CloseSendsWhatWasQueuedThenClosesTheDevice) {
  open(0);
  backend.holdSends("Synth");
  std::vector<std::string> played;
  for (int i = 0; i < 100; ++i) played.push_back(note(i));
  send(played);
  output.setPortCommand(PortCommand::Close);
  EXPECT_EQ(output.PortState(), PortkitLib::kPortClosed);
  settle();
  EXPECT_EQ(closes("Synth"), 0u) << "closed only after what was queued went out";

  backend.letThrough("Synth");
  ASSERT_TRUE(waitWithEvents([&] { return closes("Synth") == 1; }));
  EXPECT_EQ(backend.sent("Synth"), played);
  settle();
  EXPECT_TRUE(errors.empty());
}

// The device dialog closes the port and opens it again in one go: the same device keeps its
// connection, so the MIDI system keeps our port as it was and the queue goes on in order.
TEST_F(OutputThreadTest, ClosedAndReopenedOnTheSameDeviceTheConnectionAndItsQueueGoOn) {
  open(0);
  backend.holdSends("Synth");
  send({note(1), note(2)});
  output.setPortCommand(PortCommand::Close);
  open(0);
  send({note(3)});
  settle();
  backend.letThrough("Synth");
  EXPECT_EQ(synth.got(), (std::vector<std::string>{note(1), note(2), note(3)}));
  EXPECT_EQ(backend.events(), std::vector<std::string>{"open out Synth"});

  output.setPortCommand(PortCommand::Close);  // reopened only after the event loop ran: a new connection
  ASSERT_TRUE(waitWithEvents([&] { return closes("Synth") == 1; }));
  open(0);
  send({note(4)});
  ASSERT_TRUE(waitWithEvents([&] { return backend.sentCount("Synth") == 4; }));
  EXPECT_EQ(backend.events(), (std::vector<std::string>{"open out Synth", "close out Synth", "open out Synth"}));
}

// Another device opened while the old one still has messages to take: the new connection sends
// nothing before the old one has taken all of them and is closed.
TEST_F(OutputThreadTest, ANewDeviceWaitsUntilTheOldOneHasTakenItsMessagesAndIsClosed) {
  open(0);
  backend.holdSends("Synth");
  backend.holdSends("Module");
  std::vector<std::string> toSynth;
  for (int i = 0; i < 50; ++i) toSynth.push_back(note(i));
  send(toSynth);
  output.setPortCommand(PortCommand::Close);
  open(1);
  send({note(100)});

  backend.letThrough("Synth");
  ASSERT_TRUE(backend.waitForHeldSend("Module"));
  EXPECT_EQ(backend.sent("Synth"), toSynth);
  EXPECT_EQ(closes("Synth"), 1u);
  backend.letThrough("Module");
  ASSERT_TRUE(backend.waitForSendsEnded("Module", 1));
  EXPECT_EQ(backend.sent("Module"), std::vector<std::string>{note(100)});
  settle();
  EXPECT_TRUE(errors.empty());
}

// An old device that keeps the new one waiting longer than kFollowWait loses what it still
// holds, with one report of the count; the message it is taking still ends before the new device
// gets anything.
TEST_F(OutputThreadTest, ANewDeviceWaitsForTheOldOneABoundedTimeThenItsRestIsDropped) {
  open(0);
  backend.holdSends("Synth");
  std::vector<std::string> toSynth;
  for (int i = 0; i < 50; ++i) toSynth.push_back(note(i));
  send(toSynth);
  ASSERT_TRUE(backend.waitForHeldSend("Synth"));
  output.setPortCommand(PortCommand::Close);
  open(1);
  send({note(100)});

  ASSERT_TRUE(waitWithEvents([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0].first, static_cast<int>(ErrorCode::SendFailed));
  EXPECT_TRUE(errors[0].second.contains("49 messages were not sent")) << errors[0].second.toStdString();
  EXPECT_TRUE(errors[0].second.contains("\"Synth\"")) << errors[0].second.toStdString();
  settle();
  EXPECT_EQ(backend.sendsEnded("Module"), 0u) << "the old device is still taking a message";

  backend.letThrough("Synth", 1);
  ASSERT_TRUE(backend.waitForSendsEnded("Module", 1));
  EXPECT_EQ(backend.sent("Synth"), std::vector<std::string>{note(0)});
  EXPECT_EQ(backend.sent("Module"), std::vector<std::string>{note(100)});
  ASSERT_TRUE(waitWithEvents([&] { return closes("Synth") == 1; }));
  settle();
  EXPECT_EQ(errors.size(), 1u);
}

// Three devices chosen in turn while the first is still taking a message: each newer output
// drops what the one before it holds, and none sends while an older one is still sending.
TEST_F(OutputThreadTest, OutputsChosenInTurnNeverSendWhileAnOlderOneIsStillSending) {
  backend.setOutputDevices({"Synth", "Module", "Pad"});
  open(0);
  backend.holdSends("Synth");
  send({note(1), note(2), note(3)});
  ASSERT_TRUE(backend.waitForHeldSend("Synth"));
  output.setPortCommand(PortCommand::Close);
  open(1);
  send({note(4), note(5)});
  output.setPortCommand(PortCommand::Close);
  open(2);
  send({note(6)});

  ASSERT_TRUE(waitWithEvents([&] { return errors.size() == 2; }));
  std::vector<std::string> texts;
  for (const auto& e : errors) texts.push_back(e.second.toStdString());
  std::sort(texts.begin(), texts.end());
  EXPECT_TRUE(texts[0].find("\"Module\"") != std::string::npos && texts[0].find("2 messages") != std::string::npos)
      << texts[0];
  EXPECT_TRUE(texts[1].find("\"Synth\"") != std::string::npos && texts[1].find("2 messages") != std::string::npos)
      << texts[1];
  settle();
  EXPECT_EQ(backend.sendsEnded("Pad"), 0u) << "the first device is still taking a message";

  backend.letThrough("Synth", 1);
  ASSERT_TRUE(backend.waitForSendsEnded("Pad", 1));
  EXPECT_EQ(backend.sent("Synth"), std::vector<std::string>{note(1)});
  EXPECT_EQ(backend.sentCount("Module"), 0u);
  EXPECT_EQ(backend.sent("Pad"), std::vector<std::string>{note(6)});
}

// A receiver that refuses now and then (a program behind a forwarding client that falls behind):
// the first refusal is reported at once, messages that go out meanwhile do not start a new run,
// and once refusals have stopped one report counts them all.
TEST_F(OutputThreadTest, RefusalsNowAndThenAreOneReportAndOneCount) {
  open(0);
  const auto refused = [&](int from, int to, bool refuse) {
    backend.setSendFailure("Synth", refuse ? static_cast<int>(ErrorCode::SendFailed) : 0);
    std::vector<std::string> ms;
    for (int i = from; i < to; ++i) ms.push_back(note(i));
    send(ms);
    ASSERT_TRUE(backend.waitForSendsEnded("Synth", static_cast<std::size_t>(to)));
  };
  refused(0, 3, true);
  refused(3, 4, false);
  refused(4, 6, true);
  refused(6, 7, false);
  ASSERT_TRUE(waitWithEvents([&] { return errors.size() >= 2; }));
  settle();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, static_cast<int>(ErrorCode::SendFailed));
  EXPECT_TRUE(errors[0].second.contains("refused")) << errors[0].second.toStdString();
  EXPECT_TRUE(errors[1].second.contains("In all, 5 messages were not sent")) << errors[1].second.toStdString();
  EXPECT_EQ(backend.sent("Synth"), (std::vector<std::string>{note(3), note(6)}));
}

// After Close, a receiver that refuses for the whole stall bound ends the sending: the rest of
// what was queued is dropped and reported once, with its count.
TEST_F(OutputThreadTest, AClosedPortGivesUpOnAReceiverThatTakesNothingWithOneReport) {
  open(0);
  backend.holdSends("Synth");
  send({note(1), note(2), note(3), note(4)});
  ASSERT_TRUE(backend.waitForHeldSend("Synth"));
  output.setPortCommand(PortCommand::Close);
  settle();
  backend.setSendFailure("Synth", static_cast<int>(ErrorCode::SendFailed));
  backend.letThrough("Synth");
  ASSERT_TRUE(waitWithEvents([&] { return closes("Synth") == 1; }));
  settle();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, static_cast<int>(ErrorCode::SendFailed));
  EXPECT_TRUE(errors[0].second.contains("4 messages")) << errors[0].second.toStdString();
  EXPECT_EQ(backend.sendsEnded("Synth"), 1u) << "one refusal, then nothing more was tried";
}

// A device that vanished can take nothing more: its port closes with one report, what was queued
// for it is dropped, and the refusal of the message under way adds no second report.
TEST_F(OutputThreadTest, AVanishedDeviceClosesThePortWithOneReportAndItsQueueIsDropped) {
  open(0);
  backend.holdSends("Synth");
  send({note(1), note(2), note(3)});
  ASSERT_TRUE(backend.waitForHeldSend("Synth"));
  backend.removeDevice("Synth");
  ASSERT_TRUE(waitWithEvents([&] { return output.PortState() == PortkitLib::kPortClosed; }));
  backend.setSendFailure("Synth", static_cast<int>(ErrorCode::SendFailed));
  backend.letThrough("Synth");
  ASSERT_TRUE(waitWithEvents([&] { return closes("Synth") == 1; }));
  settle();
  EXPECT_EQ(backend.sendsEnded("Synth"), 1u) << "nothing is tried after the one under way";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, static_cast<int>(ErrorCode::DeviceVanished));
}

// What a count of failed sends says, on the sender itself: the reason always goes with it, even
// where the run's first report never reached the user, and a failure of another kind ending a
// closed port's sending is reported with its own sentence, not counted under the run's.
TEST(OutputSenderCounts, ACountOfFailedSendsAlwaysSaysWhy) {
  const auto refused = static_cast<int>(ErrorCode::SendFailed);
  const auto gone = static_cast<int>(ErrorCode::DeviceVanished);
  struct Case {
    const char* what;
    OutputSender::Retire how;
    int thenFailWith;  // the queued messages' failure after the run of refusals
    std::vector<std::string> expected;  // the reports' sentences, in order
  };
  const Case cases[] = {
      {"dropped with its first report unseen", OutputSender::Retire::Drop, refused,
       {"In all, 3 messages were not sent to the MIDI output \"Synth\". The in-memory device refused the message."}},
      {"drained into a device that went away", OutputSender::Retire::Drain, gone,
       {"The in-memory device refused the message.",
        "In all, 2 messages were not sent to the MIDI output \"Synth\". The in-memory device refused the message.",
        "The in-memory device is gone. 2 messages given to the output before it closed were not sent."}},
  };
  for (const auto& c : cases) {
    PortkitLib::InMemoryBackend backend{{}, {"Synth"}};
    auto opened = backend.openOutput({false, "Synth"});
    ASSERT_TRUE(opened);
    OutputSender sender(std::move(*opened), {false, "Synth"}, nullptr, std::make_shared<PortkitLib::WakeSignal>());
    backend.setSendFailure("Synth", refused);
    for (int i = 0; i < 2; ++i) sender.hand(reinterpret_cast<const unsigned char*>(note(i).data()), 3);
    ASSERT_TRUE(backend.waitForSendsEnded("Synth", 2)) << c.what;
    backend.holdSends("Synth");
    backend.setSendFailure("Synth", c.thenFailWith);
    for (int i = 2; i < 4; ++i) sender.hand(reinterpret_cast<const unsigned char*>(note(i).data()), 3);
    ASSERT_TRUE(backend.waitForHeldSend("Synth")) << c.what;
    std::vector<std::string> got;
    if (c.how == OutputSender::Retire::Drain)
      for (const auto& r : sender.takeReports()) got.push_back(r.failure.sentence);
    sender.retire(c.how);
    backend.letThrough("Synth");
    ASSERT_TRUE(sender.waitUntilFinished(std::chrono::steady_clock::now() + std::chrono::seconds(20))) << c.what;
    for (const auto& r : sender.takeReports()) got.push_back(r.failure.sentence);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// The program's end: what was sent still goes out before the port is gone.
TEST_F(OutputThreadTest, APortDestroyedWithMessagesQueuedSendsThemFirst) {
  auto port = std::make_unique<MIDIOutput>(backend);
  port->setDeviceIndex(0);
  port->setPortCommand(PortCommand::Open);
  port->setStatus(0x90);
  port->setData2(100);
  for (std::int16_t key = 0; key < 128; ++key) {
    port->setData1(key);
    port->setPortCommand(PortCommand::Send);
  }
  port.reset();
  EXPECT_EQ(backend.sentCount("Synth"), 128u);
  EXPECT_EQ(closes("Synth"), 1u);
}

// A receiver stuck at the program's end does not keep the program from ending: the port's end
// waits a bounded time, then counts what did not go out on standard error.
TEST_F(OutputThreadTest, APortDestroyedWhileItsReceiverIsStuckEndsAndCountsWhatIsLeft) {
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) warnings.push_back(text);
  });
  auto port = std::make_unique<MIDIOutput>(backend);
  port->setDeviceIndex(0);
  port->setPortCommand(PortCommand::Open);
  backend.holdSends("Synth");
  port->setStatus(0x90);
  for (std::int16_t key = 0; key < 10; ++key) {
    port->setData1(key);
    port->setPortCommand(PortCommand::Send);
  }
  ASSERT_TRUE(backend.waitForHeldSend("Synth"));
  port.reset();  // returns while the receiver still holds the message under way
  qInstallMessageHandler(previous);
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].contains("10 MIDI messages for \"Synth\"")) << warnings[0].toStdString();

  backend.letThrough("Synth");  // the thread left behind ends on its own
  EXPECT_TRUE(sonvue_test::waitUntil([&] { return closes("Synth") == 1; }));
  EXPECT_LE(backend.sentCount("Synth"), 1u);
}

}  // namespace
