#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <limits>
#include <optional>
#include <utility>

#include "messages/duplicate_note_guard.h"
#include "messages/message_path.h"
#include "messages/sysex_reset_filter.h"
#include "tests/support/path_fixture.h"

using PortkitLib::MIDIInput;
using PortkitLib::PortCommand;
using sonvue_test::bytes;
using sonvue_test::FakeHost;
using sonvue_test::settle;

namespace {

class MessagePathTest : public testing::Test, protected sonvue_test::PathFixture {};

TEST_F(MessagePathTest, ChannelMessagesAreForwardedInOrderAndShownInHex) {
  playAndDrain(bytes({0x90, 60, 100, 0xB0, 7, 0, 0xE5, 0x7F, 0x7F, 0xC1, 10}));
  EXPECT_EQ(synthGot(), (std::vector<std::string>{bytes({0x90, 60, 100}), bytes({0xB0, 7, 0}),
                                                  bytes({0xE5, 0x7F, 0x7F}), bytes({0xC1, 10})}));
  EXPECT_EQ(host.lines, (std::vector<std::string>{"90 3C 64", "B0 7 0", "E5 7F 7F", "C1 A 0"}));
}

TEST_F(MessagePathTest, DisplayOffStillForwards) {
  host.inputShown = false;
  playAndDrain(bytes({0x90, 60, 100}));
  EXPECT_EQ(synthGot().size(), 1u);
  EXPECT_TRUE(host.lines.empty());
}

TEST_F(MessagePathTest, SystemMessagesOtherThanSysExAreDroppedUnseen) {
  playAndDrain(bytes({0xF8, 0xFA, 0xFC, 0xFF, 0xF1, 0x20, 0xF2, 1, 2, 0xF3, 4, 0xF6, 0xFE}));
  EXPECT_TRUE(synthGot().empty());
  EXPECT_TRUE(host.lines.empty());
  EXPECT_EQ(input.QueuedCount(), 0);
}

TEST_F(MessagePathTest, ClosedOutputReceivesNothingButTheLineIsShown) {
  output.setPortCommand(PortCommand::Close);
  playAndDrain(bytes({0x90, 60, 100, 0xF0, 0x41, 0xF7}));
  EXPECT_TRUE(synthGot().empty());
  EXPECT_EQ(host.lines, (std::vector<std::string>{"90 3C 64", "SYSEX"}));
  EXPECT_EQ(input.QueuedCount(), 0);
}

// A forwarded message goes out with the time its last byte arrived at, as the backend stamped it;
// a message the path drops leaves no time behind for what is sent next, and what the input got
// without a time, or the program sends of its own, goes out without one.
TEST_F(MessagePathTest, ForwardedMessagesCarryTheirArrivalTimes) {
  using Arrivals = std::vector<std::optional<PortkitLib::ArrivalTime>>;
  host.duplicatesPrevented = true;
  backend.pushInput("Keys", bytes({0x90, 60, 100}), 100);
  backend.pushInput("Keys", bytes({0x90, 60, 100}), 200);  // a repeat: dropped
  backend.pushInput("Keys", bytes({0xB0, 7, 0, 0xC1}), 300);  // two at once, the second cut short
  backend.pushInput("Keys", bytes({10, 0xF0, 0x41}), 400);
  backend.pushInput("Keys", bytes({0x10, 0xF7}), 500);
  backend.pushInput("Keys", bytes({0x80, 60, 0}));
  backend.pushInput("Keys", bytes({0x90, 61, 1, 0x90, 61, 2}), 600);  // the repeat is last
  settle();
  output.setStatus(0xB0);  // not forwarded: sent by the program itself, after a dropped message
  output.setData1(1);
  output.setData2(2);
  output.setPortCommand(PortCommand::Send);

  EXPECT_EQ(synthGot(), (std::vector<std::string>{bytes({0x90, 60, 100}), bytes({0xB0, 7, 0}), bytes({0xC1, 10}),
                                                  bytes({0xF0, 0x41, 0x10, 0xF7}), bytes({0x80, 60, 0}),
                                                  bytes({0x90, 61, 1}), bytes({0xB0, 1, 2})}));
  EXPECT_EQ(backend.sentArrivals("Synth"), (Arrivals{100, 300, 400, 500, std::nullopt, 600, std::nullopt}));
}

TEST_F(MessagePathTest, EmptyQueueReturnsWithoutYielding) {
  path.MIDIInput1_Message();
  EXPECT_EQ(host.yields, 0);
}

// Each case: the notes played, the options, what the synth must get and the count afterwards.
struct GuardCase {
  const char* name;
  bool duplicatesPrevented;
  std::string played;
  std::string forwarded;
  int count;
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }  // short ctest names

class DuplicateGuardTest : public MessagePathTest, public testing::WithParamInterface<GuardCase> {};

TEST_P(DuplicateGuardTest, ForwardsAndCounts) {
  const auto& c = GetParam();
  host.duplicatesPrevented = c.duplicatesPrevented;
  playAndDrain(c.played);
  std::string got;
  for (const auto& m : synthGot()) got += m;
  EXPECT_EQ(got, c.forwarded);
  EXPECT_EQ(state.DuplicateCount, c.count);
  EXPECT_EQ(host.lines.size(), synthGot().size()) << "a dropped Note On is not shown either";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateGuardTest,
    testing::Values(
        GuardCase{"RepeatDroppedUntilNoteOff", true,
                  bytes({0x90, 60, 100, 0x90, 60, 100, 0x80, 60, 64, 0x90, 60, 100}),
                  bytes({0x90, 60, 100, 0x80, 60, 64, 0x90, 60, 100}), 1},
        GuardCase{"ChannelsTrackedApart", true, bytes({0x90, 60, 100, 0x91, 60, 100}),
                  bytes({0x90, 60, 100, 0x91, 60, 100}), 0},
        GuardCase{"RepeatCountedButForwardedWhenOptionOff", false,
                  bytes({0x90, 60, 100, 0x90, 60, 90}), bytes({0x90, 60, 100, 0x90, 60, 90}), 1},
        GuardCase{"VelocityZeroReleasesWithoutCounting", true,
                  bytes({0x90, 60, 100, 0x90, 60, 0, 0x90, 60, 100}),
                  bytes({0x90, 60, 100, 0x90, 60, 0, 0x90, 60, 100}), 0},
        GuardCase{"VelocityZeroOnSilentKeyChangesNothing", true, bytes({0x90, 61, 0, 0x90, 61, 5}),
                  bytes({0x90, 61, 0, 0x90, 61, 5}), 0},
        GuardCase{"OtherChannelMessagesUntouched", true,
                  bytes({0x90, 60, 100, 0xA0, 60, 10, 0xB0, 64, 127, 0x90, 60, 100}),
                  bytes({0x90, 60, 100, 0xA0, 60, 10, 0xB0, 64, 127}), 1}),
    [](const testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

TEST_F(MessagePathTest, DebugCaptionShowsTheCountAfterEachRepeat) {
  host.duplicatesInCaption = true;
  playAndDrain(bytes({0x90, 60, 100, 0x90, 60, 100, 0x90, 60, 100, 0x90, 60, 100, 0x80, 60, 0}));
  EXPECT_EQ(host.caption, "Error in noteon - count:  3");
}

TEST_F(MessagePathTest, HeldKeyStaysSoundingAcrossReopenedPorts) {
  playAndDrain(bytes({0x90, 60, 100}));
  input.setPortCommand(PortCommand::Stop);
  input.setPortCommand(PortCommand::Close);
  output.setPortCommand(PortCommand::Close);
  openBoth();
  playAndDrain(bytes({0x90, 60, 100}));
  EXPECT_EQ(synthGot().size(), 1u);
  EXPECT_EQ(state.DuplicateCount, 1);
}

TEST(DuplicateNoteGuard, NotesOutsideTheTableAndCountAtItsLimit) {
  PIANO1 state;
  FakeHost host;
  for (std::int16_t note : {std::int16_t{-1}, std::int16_t{128}, std::int16_t{32767}}) {
    EXPECT_EQ(DuplicateNoteGuard(state, host, 0x90, note, 100, 0), GuardVerdict::Pass);
    EXPECT_EQ(DuplicateNoteGuard(state, host, 0x90, note, 100, 0), GuardVerdict::Pass);
  }
  EXPECT_EQ(state.DuplicateCount, 0);

  state.DuplicateCount = std::numeric_limits<std::int32_t>::max() - 1;
  DuplicateNoteGuard(state, host, 0x90, 1, 100, 15);
  for (int i = 0; i < 3; ++i) DuplicateNoteGuard(state, host, 0x90, 1, 100, 15);
  EXPECT_EQ(state.DuplicateCount, std::numeric_limits<std::int32_t>::max());
}

struct SysExCase {
  const char* name;
  std::string sysex;
  bool isReset;
};
void PrintTo(const SysExCase& c, std::ostream* os) { *os << c.name; }  // short ctest names

class ResetFilterTest : public MessagePathTest, public testing::WithParamInterface<SysExCase> {};

TEST_P(ResetFilterTest, ResetsDroppedOnlyWhenAsked) {
  const auto& c = GetParam();
  EXPECT_EQ(IsResetSysEx(c.sysex), c.isReset);

  host.inputShown = false;  // the SYSEX line does not depend on it
  playAndDrain(c.sysex);
  EXPECT_EQ(synthGot(), std::vector<std::string>{c.sysex});
  EXPECT_EQ(host.lines, std::vector<std::string>{"SYSEX"});

  backend.clearSent();
  host.lines.clear();
  host.resetsDropped = true;
  playAndDrain(c.sysex);
  EXPECT_EQ(synthGot().size(), c.isReset ? 0u : 1u);
  EXPECT_EQ(host.lines.size(), c.isReset ? 0u : 1u);
  EXPECT_EQ(state.SysExBuffer, c.sysex) << "kept after it was handled, dropped or not";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResetFilterTest,
    testing::Values(
        SysExCase{"GsReset", bytes({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}), true},
        SysExCase{"GmSystemOn", bytes({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), true},
        SysExCase{"XgSystemOn", bytes({0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}), true},
        SysExCase{"GsSystemModeSet", bytes({0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7}), true},
        SysExCase{"AnyMakerWithGsResetAddress", bytes({0xF0, 0x01, 0x02, 0x03, 0x04, 0x40, 0x00, 0x7F, 0xF7}), true},
        SysExCase{"ShortMatchesNoWindow", bytes({0xF0, 0x7E, 0xF7}), false},
        SysExCase{"XgAllParameterResetIsNotAReset", bytes({0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7F, 0x00, 0xF7}), false},
        SysExCase{"NonRealTimeToOneDeviceIsNotAReset", bytes({0xF0, 0x7E, 0x10, 0x09, 0x01, 0xF7}), false}),
    [](const testing::TestParamInfo<SysExCase>& info) { return info.param.name; });

TEST_F(MessagePathTest, LargeSysExIsForwardedWhole) {
  std::string dump = bytes({0xF0, 0x43, 0x00});
  for (int i = 0; i < 64 * 1024; ++i) dump.push_back(static_cast<char>(i * 7 % 128));
  dump.push_back('\xF7');
  for (std::size_t at = 0; at < dump.size(); at += 1000) play(dump.substr(at, 1000));
  settle();
  EXPECT_EQ(synthGot(), std::vector<std::string>{dump});
  EXPECT_EQ(host.lines, std::vector<std::string>{"SYSEX"});
}

// Message raised again inside yields: nested runs of the handler on the same queue, several deep,
// while the player keeps playing. Every message must still reach the synth once, in order, and
// every repeat be counted once.
TEST_F(MessagePathTest, NestedRunsHandleEachMessageOnceInOrder) {
  std::string stream;
  for (int i = 0; i < 300; ++i) {
    const int note = i % 100;
    stream += bytes({0x90, note, 100});
    if (i % 3 == 0) stream += bytes({0x90, note, 100});  // a repeat, dropped and counted
    if (i % 10 == 0) stream += bytes({0xF0, 0x43, i % 128, 0xF7});
    stream += bytes({0x80, note, 0, 0xF8});
  }
  std::string expected;
  int repeats = 0;
  for (int i = 0; i < 300; ++i) {
    const int note = i % 100;
    expected += bytes({0x90, note, 100});
    if (i % 3 == 0) ++repeats;
    if (i % 10 == 0) expected += bytes({0xF0, 0x43, i % 128, 0xF7});
    expected += bytes({0x80, note, 0});
  }

  int depth = 0;
  auto nestedRun = [&] {
    if (depth >= 4) return;
    ++depth;
    // As when a timer tick or the count display's wait pumps events inside the yield.
    const MonitorHost::PumpScope otherHandler(host);
    path.MIDIInput1_Message();
    --depth;
  };
  QObject::disconnect(&input, &MIDIInput::Message, nullptr, nullptr);
  QObject::connect(&input, &MIDIInput::Message, nestedRun);
  std::size_t fed = 0;
  auto playSome = [&] {  // the player keeps playing, a few bytes at a time
    if (fed >= stream.size()) return;
    play(stream.substr(fed, 5));
    fed += 5;
  };
  int yields = 0;
  host.duringYield = [&] {  // vary which yields see new input and a nested run
    ++yields;
    if (yields % 2 == 0) playSome();
    if (yields % 3 == 0) nestedRun();
  };
  while (fed < stream.size() || input.QueuedCount() > 0) {
    playSome();
    settle();
    path.MIDIInput1_Message();
  }
  std::string got;
  for (const auto& m : synthGot()) got += m;
  EXPECT_EQ(got, expected);
  EXPECT_EQ(state.DuplicateCount, repeats);
  EXPECT_EQ(host.lines.size(), synthGot().size());
}

// Qt runs event loops of its own inside some calls (a drag of text, a modal box's exec), and one
// may start inside a run's yield. Input that comes while it runs is handled there and then, not
// left to the run that it interrupted.
TEST_F(MessagePathTest, InputIsHandledInAnEventLoopThatRunsInsideARunsYield) {
  std::size_t sentWhileLoopRan = 0;
  bool looped = false;
  host.duringYield = [&] {
    if (std::exchange(looped, true)) return;
    QEventLoop loop;
    QTimer::singleShot(0, [&] { play(bytes({0x90, 64, 100})); });
    QElapsedTimer running;
    running.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (synthGot().size() < 3 && running.elapsed() < 2000) return;
      sentWhileLoopRan = synthGot().size();
      loop.quit();
    });
    check.start(1);
    loop.exec();
  };
  playAndDrain(bytes({0x90, 60, 100, 0x90, 62, 100}));
  EXPECT_EQ(sentWhileLoopRan, 3u);
  EXPECT_EQ(synthGot(), (std::vector<std::string>{bytes({0x90, 60, 100}), bytes({0x90, 62, 100}),
                                                  bytes({0x90, 64, 100})}));
}

// A player faster than the path: input arrives at every yield, so the queue never empties.
// Runs must not nest inside their own yields (the stack would grow with the flood), and a run
// hands over after a bounded number of messages so that whatever it interrupted gets its turn.
TEST_F(MessagePathTest, FloodNeitherNestsRunsNorHoldsARunForever) {
  int deepest = 0;  // yields inside yields: each is a run nested in another
  std::string expected;
  int sent = 0;
  host.duringYield = [&] {
    deepest = std::max(deepest, host.pumpDepth());
    if (sent == 2000) return;
    const std::string m = bytes({0xB0 | sent % 16, 7, sent % 128});
    play(m);
    expected += m;
    ++sent;
  };
  play(bytes({0xB0, 1, 1}));
  expected = bytes({0xB0, 1, 1}) + expected;

  QCoreApplication::processEvents();  // one run, raised by the first message
  EXPECT_EQ(synthGot().size(), static_cast<std::size_t>(MessagePath::kMessagesPerRun));
  while (sent < 2000 || input.QueuedCount() > 0) QCoreApplication::processEvents();

  std::string got;
  for (const auto& m : synthGot()) got += m;
  EXPECT_EQ(got, expected);
  EXPECT_EQ(deepest, 1);
}

TEST_F(MessagePathTest, ClosingTheWindowDuringAYieldStopsTheRunAtOnce) {
  std::string stream;
  for (int i = 0; i < 50; ++i) stream += bytes({0xB0, 1, i});
  play(stream);
  host.duringYield = [&] {
    if (synthGot().size() == 10) host.closed = true;
  };
  settle();
  EXPECT_EQ(synthGot().size(), 10u);
  EXPECT_EQ(host.lines.size(), 10u);
}

}  // namespace
