/*
 * Drives one input port and one output port against an in-memory backend, and checks what they
 * queue, send and report. On the way in, play hands over bytes as a device would; the port's
 * fields then describe the oldest queued message until Dequeue moves on to the next. On the way
 * out, a test fills the status, data or SysEx fields and issues Send, then reads from the backend
 * what the device got. Signals are raised from the event loop and not inside the call that causes
 * them, so tests run events with settle or waitWithEvents before they look at errors or port
 * states.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/port_fixture.h"

using PortkitLib::ErrorCode;
using PortkitLib::MIDIInput;
using PortkitLib::MIDIOutput;
using PortkitLib::PortCommand;
using sonvue_test::bytes;
using sonvue_test::settle;

namespace {

// Gathers the Error signals of one or more ports in the order they are raised. The connected
// lambda keeps the log's address, so the log must stay where it is for as long as a watched port
// can still report.
struct ErrorLog {
  std::vector<std::pair<int, QString>> errors;
  template <typename Port>
  void watch(Port& port) {
    QObject::connect(&port, &Port::Error, [this](std::int16_t code, const QString& message) {
      errors.emplace_back(code, message);
    });
  }
};

class PortTest : public testing::Test, protected sonvue_test::PortFixture {};

TEST_F(PortTest, QueueDescribesOldestMessageUntilDequeued) {
  openBoth();
  // Eleven bytes in one push make three messages, split by status: three bytes for the Note On,
  // two for the program change and six for the SysEx. The program change has one data byte, so
  // Data2 is expected to read 0 and not the 100 left from the note before.
  play(bytes({0x90, 60, 100, 0xC0, 5, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));

  struct Expected { int status, data1, data2; std::string sysex; };
  const std::vector<Expected> expected{
      {0x90, 60, 100, ""}, {0xC0, 5, 0, ""}, {0xF0, 0, 0, bytes({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7})}};
  std::uint64_t lastId = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(input.QueuedCount(), static_cast<int>(expected.size() - i));
    EXPECT_EQ(input.Status(), expected[i].status);
    EXPECT_EQ(input.Data1(), expected[i].data1);
    EXPECT_EQ(input.Data2(), expected[i].data2);
    EXPECT_EQ(input.SysExData(), expected[i].sysex);
    // Starting from 0 also proves that the first id is not 0, which stays free to mean that no
    // message is queued.
    EXPECT_GT(input.messageId(), lastId);
    lastId = input.messageId();
    input.setPortCommand(PortCommand::Dequeue);
  }
  EXPECT_EQ(input.QueuedCount(), 0);
  EXPECT_EQ(input.Status(), 0);
  EXPECT_EQ(input.SysExData(), "");
  EXPECT_EQ(input.messageId(), 0u);
  input.setPortCommand(PortCommand::Dequeue);  // on an empty queue: nothing happens
}

TEST_F(PortTest, MessageIsRaisedFromTheEventLoopOnlyForQueuedMessages) {
  openBoth();
  int raised = 0;
  QObject::connect(&input, &MIDIInput::Message, [&] { ++raised; });
  // The filter must be set before the byte is played, because it acts on the way into the queue
  // and not on what is already there.
  input.setStatusFilter(0xFE, true);
  play(bytes({0xFE}));
  settle();
  EXPECT_EQ(raised, 0) << "Active Sensing is filtered before the queue";
  play(bytes({0x90, 60, 100}));
  EXPECT_EQ(raised, 0) << "never raised inside a call";
  settle();
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(input.QueuedCount(), 1);
}

// A device may start sending the moment it is connected, before the set-up issues Start.
TEST_F(PortTest, WhatArrivesBetweenOpenAndTheFirstStartIsKept) {
  input.setDeviceIndex(0);
  input.setPortCommand(PortCommand::Open);
  play(bytes({0x90, 60, 100}));
  input.setPortCommand(PortCommand::Start);
  EXPECT_EQ(input.QueuedCount(), 1);
  EXPECT_EQ(input.Status(), 0x90);
}

TEST_F(PortTest, StopKeepsTheQueueAndCloseEmptiesIt) {
  openBoth();
  play(bytes({0x90, 60, 100}));
  input.setPortCommand(PortCommand::Stop);
  EXPECT_EQ(input.PortState(), PortkitLib::kPortOpen);
  play(bytes({0x90, 61, 100}));  // arrives while stopped: not queued
  EXPECT_EQ(input.QueuedCount(), 1);
  input.setPortCommand(PortCommand::Start);
  play(bytes({0x90, 62, 100}));
  input.setPortCommand(PortCommand::Close);
  EXPECT_EQ(input.PortState(), PortkitLib::kPortClosed);
  EXPECT_EQ(input.QueuedCount(), 0);
  EXPECT_EQ(input.messageId(), 0u);

  input.setPortCommand(PortCommand::Open);
  input.setPortCommand(PortCommand::Start);
  play(bytes({0x80, 60, 0}));
  // Stops the test if the queue is empty, since Status would then read 0 and say nothing about the
  // message. Notes 60 and 62 went with the Close, and 61 was never queued.
  ASSERT_EQ(input.QueuedCount(), 1) << "the reopened port holds only what came after";
  EXPECT_EQ(input.Status(), 0x80);
}

// Unplugged, a keyboard's last messages were still played for the output, which is unchanged.
TEST_F(PortTest, AVanishedDevicesClosedPortKeepsWhatItSent) {
  openBoth();
  play(bytes({0x90, 60, 100, 0x80, 60, 0}));
  backend.removeDevice("Keys");
  ASSERT_TRUE(sonvue_test::waitWithEvents([&] { return input.PortState() == PortkitLib::kPortClosed; }));
  ASSERT_EQ(input.QueuedCount(), 2);
  // Dequeue still works on a closed port: it removes the Note On, so the Note Off behind it
  // becomes the oldest message.
  input.setPortCommand(PortCommand::Dequeue);
  EXPECT_EQ(input.Status(), 0x80);
}

TEST_F(PortTest, MessagesFromAnotherThreadArriveAllInOrder) {
  openBoth();
  constexpr int kMessages = 200000;
  std::thread sender([this] {
    // Each message carries its own number in 18 bits: four in the channel and seven in each data
    // byte. For i = 200000 that is 12, 26 and 64, since 12 * 16384 + 26 * 128 + 64 = 200000. The
    // count stays below 262144, so no two messages are alike and a lost, repeated or swapped one
    // shows.
    for (int i = 0; i < kMessages; ++i) play(bytes({0x90 | (i >> 14 & 0xF), i >> 7 & 0x7F, i & 0x7F}));
  });
  int received = 0;
  bool inOrder = true;
  while (received < kMessages) {
    QCoreApplication::processEvents();
    while (input.QueuedCount() > 0) {
      const int value = (input.Status() & 0xF) << 14 | input.Data1() << 7 | input.Data2();
      inOrder = inOrder && value == (received & 0x3FFFF);
      ++received;
      input.setPortCommand(PortCommand::Dequeue);
    }
  }
  // Joined only after the loop has taken everything: a UI thread blocked here would take no input
  // while the sender was still filling the hand-off.
  sender.join();
  settle();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(input.QueuedCount(), 0);
}

// Input that the UI thread does not take in time fills the hand-off; what no longer fits is lost
// whole, counted and reported once with a code that is shown; what came before and after is kept.
TEST_F(PortTest, InputBeyondTheHandOffIsReportedAsLostWithItsCount) {
  ErrorLog log;
  log.watch(input);
  openBoth();
  std::string dump(65536, '\x11');
  dump.front() = '\xF0';
  dump.back() = '\xF7';
  // The division gives the most whole dumps that the capacity could hold, so at least three of
  // those pushed cannot fit. With room for 16, for example, 19 are pushed.
  const std::size_t pushed = PortkitLib::InputHandOff::kDefaultCapacity / dump.size() + 3;
  for (std::size_t i = 0; i < pushed; ++i) play(dump);  // nothing is taken meanwhile
  settle();
  play(bytes({0x90, 60, 100}));
  settle();

  const int queued = input.QueuedCount();
  ASSERT_GT(queued, 1);
  // The 1 is the note played after the dumps. If 19 dumps were pushed and 17 messages are queued,
  // 16 dumps and the note, then 19 + 1 - 17 = 3 were lost.
  const std::size_t lost = pushed + 1 - static_cast<std::size_t>(queued);
  EXPECT_GE(lost, 3u);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0].first, static_cast<int>(ErrorCode::InputLost));
  // Multiplying by the dump size is exact because only dumps are lost, and whole: three of them
  // make 196608 bytes.
  EXPECT_TRUE(log.errors[0].second.contains(QStringLiteral("%1 messages (%2 bytes)").arg(lost).arg(lost * dump.size())))
      << log.errors[0].second.toStdString();
  // Removes all but the newest message, which must be the note played after the loss.
  for (int i = 1; i < queued; ++i) input.setPortCommand(PortCommand::Dequeue);
  EXPECT_EQ(input.Status(), 0x90) << "the input works on after the loss";
}

TEST_F(PortTest, DeviceListsAndVirtualPorts) {
  backend.setInputDevices({"Keys", "Pads"});
  // Two devices and the program's own virtual input, which is listed after them.
  ASSERT_EQ(input.DeviceCount(), 3);
  const std::vector<std::string> names{"Keys", "Pads", "Sonvue In"};
  for (std::int16_t i = 0; i < 3; ++i) {
    input.setDeviceIndex(i);
    EXPECT_EQ(input.DeviceName(), names[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(output.DeviceCount(), 1);
  // Unlike the input's, the virtual output is not part of DeviceCount and is chosen by an index of
  // its own.
  output.setDeviceIndex(MIDIOutput::kVirtualDevice);
  EXPECT_EQ(output.DeviceName(), "Sonvue Out");
  output.setPortCommand(PortCommand::Open);
  EXPECT_EQ(output.PortState(), PortkitLib::kPortOpen);
  input.setDeviceIndex(2);
  input.setPortCommand(PortCommand::Open);
  EXPECT_TRUE(backend.isInputOpen("Sonvue In"));
}

TEST_F(PortTest, FailedOpenLeavesPortClosedAndReportsQuietly) {
  ErrorLog log;
  log.watch(input);
  log.watch(output);
  backend.setOpenFails("Keys", true);
  backend.setOpenFails("Synth", true);
  openBoth();
  EXPECT_TRUE(log.errors.empty()) << "reported from the event loop, not inside the call";
  settle();
  EXPECT_EQ(input.PortState(), 0);
  EXPECT_EQ(output.PortState(), 0);
  ASSERT_EQ(log.errors.size(), 2u);
  // A failed open has the code Notice, which sets it apart from a device that vanishes while its
  // port is open.
  for (const auto& [code, message] : log.errors) {
    EXPECT_EQ(code, static_cast<int>(ErrorCode::Notice));
    EXPECT_FALSE(message.isEmpty());
  }
}

TEST_F(PortTest, VanishedDevicesCloseTheirPortsAndAreReported) {
  ErrorLog log;
  log.watch(input);
  log.watch(output);
  openBoth();
  backend.removeDevice("Keys");
  backend.removeDevice("Synth");
  // The backend tells the ports; nothing waits for a periodic look: a few passes over the events
  // pending now are enough.
  for (int pass = 0; pass < 5 && log.errors.size() < 2; ++pass) QCoreApplication::processEvents();
  EXPECT_EQ(input.PortState(), 0);
  EXPECT_EQ(output.PortState(), 0);
  ASSERT_EQ(log.errors.size(), 2u);
  for (const auto& [code, message] : log.errors) {
    EXPECT_EQ(code, static_cast<int>(ErrorCode::DeviceVanished));
    // Both ports write to the same log and the order of their reports is not part of the test, so
    // either name will do.
    EXPECT_TRUE(message.contains("Keys") || message.contains("Synth"));
  }
}

TEST_F(PortTest, SendTransmitsWellFormedMessagesOnly) {
  ErrorLog log;
  log.watch(output);
  openBoth();
  struct Case { int status, data1, data2; std::string sent; };
  const std::vector<Case> cases{
      {0x90, 60, 100, bytes({0x90, 60, 100})},
      {0xC3, 5, 99, bytes({0xC3, 5})},       // program change carries one data byte
      {0xD0, 7, 0, bytes({0xD0, 7})},
      {0xE0, 0, 0x40, bytes({0xE0, 0, 0x40})},
      {0x3C, 1, 2, ""},                      // a data byte where the status belongs
      {0x90, 128, 0, ""},                    // a data value out of range
  };
  // Holds only what should go out. The two malformed cases add nothing here and are expected to
  // show up as errors instead.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    output.setStatus(static_cast<std::int16_t>(c.status));
    output.setData1(static_cast<std::int16_t>(c.data1));
    output.setData2(static_cast<std::int16_t>(c.data2));
    output.setPortCommand(PortCommand::Send);
    if (!c.sent.empty()) expected.push_back(c.sent);
  }
  output.setStatus(0xF0);
  output.setSysExData(bytes({0xF0, 0x43}));  // no end byte: not sent
  output.setPortCommand(PortCommand::Send);
  output.setSysExData(bytes({0xF0, 0x43, 0xF7}));  // last: what was wrongly let through came before
  output.setPortCommand(PortCommand::Send);
  expected.push_back(bytes({0xF0, 0x43, 0xF7}));

  // Waits for five sends, four from the table and the complete SysEx. Messages go out in order, so
  // a malformed one let through would stand before the last and make the comparison fail.
  ASSERT_TRUE(backend.waitForSendsEnded("Synth", expected.size()));
  EXPECT_EQ(backend.sent("Synth"), expected);
  settle();
  // One for the bad status, one for the data value of 128 and one for the SysEx without its end
  // byte: malformed messages are reported one by one, not gathered into a run.
  EXPECT_EQ(log.errors.size(), 3u);
}

TEST_F(PortTest, FailingSendsAreReportedOncePerRun) {
  ErrorLog log;
  log.watch(output);
  openBoth();
  output.setStatus(0x90);
  auto sendTimes = [&](int times) {
    for (int i = 0; i < times; ++i) output.setPortCommand(PortCommand::Send);
    synthGot();  // the outcome of each is known before the device changes
  };
  backend.setSendFailure("Synth", static_cast<int>(ErrorCode::SendFailed));
  sendTimes(5);
  backend.setSendFailure("Synth", 0);
  sendTimes(1);
  backend.setSendFailure("Synth", static_cast<int>(ErrorCode::SendFailed));
  sendTimes(1);
  ASSERT_TRUE(closeOutputAndWait());
  // Six sends fail but make two reports: one at the first refusal and one with the count when the
  // run ends at the close. The single message that gets through in between does not start a new
  // run.
  ASSERT_EQ(log.errors.size(), 2u);
  EXPECT_EQ(log.errors[0].first, static_cast<int>(ErrorCode::SendFailed));
  EXPECT_EQ(backend.sent("Synth").size(), 1u);
}

// A failure of the MIDI system itself closes the output, with one report naming the device,
// however many messages were still being sent.
TEST_F(PortTest, OutputClosesWithOneReportWhenTheMidiSystemStops) {
  ErrorLog log;
  log.watch(output);
  openBoth();
  output.setStatus(0x90);
  backend.setSendFailure("Synth", static_cast<int>(ErrorCode::MidiSystemFailure));
  for (int i = 0; i < 5; ++i) output.setPortCommand(PortCommand::Send);
  // The output's thread gives up and closes the device before the event loop runs: the port
  // still tells that the MIDI system failed, not that the device vanished.
  ASSERT_TRUE(sonvue_test::waitUntil([&] {
    const auto events = backend.events();
    return std::count(events.begin(), events.end(), "close out Synth") == 1;
  }));
  // Only now may events run. The wait before this one leaves them pending, so the port first hears
  // of the failure when its device is already closed.
  ASSERT_TRUE(sonvue_test::waitWithEvents([&] { return output.PortState() == PortkitLib::kPortClosed; }));
  // Gives a second report, if there were one, the chance to arrive before the errors are counted.
  settle();
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0].first, static_cast<int>(ErrorCode::MidiSystemFailure));
  EXPECT_TRUE(log.errors[0].second.contains("Synth")) << log.errors[0].second.toStdString();
  EXPECT_EQ(backend.sendsEnded("Synth"), 1u) << "nothing is tried after the MIDI system failed";
}

}  // namespace
