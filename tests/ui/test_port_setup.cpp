#include <gtest/gtest.h>

#include "tests/support/fake_port_setup_view.h"
#include "tests/support/port_fixture.h"
#include "tests/support/wait_with_events.h"
#include "ui/port_setup.h"
#include "ui_test_support.h"

using PortkitLib::kPortClosed;
using PortkitLib::kPortOpen;
using PortkitLib::kPortStarted;
using Log = std::vector<std::string>;

namespace {

// Devices: input 0 "Keys", 1 "Pads", 2 the virtual "Sonvue In"; output -1 the virtual
// "Sonvue Out", 0 "Synth", 1 "Module".
class PortSetupTest : public testing::Test {
 protected:
  PortkitLib::InMemoryBackend backend{{"Keys", "Pads"}, {"Synth", "Module"}};
  PortkitLib::MIDIInput input{backend};
  PortkitLib::MIDIOutput output{backend};
  PIANO1 state;
  sonvue_test::FakePortSetupView view;

  //! The user confirmed these list positions in the dialog.
  std::int16_t apply(std::int16_t inPosition, std::int16_t outPosition) {
    return view.confirm(inPosition, outPosition, state, input, output);
  }
  //! Commands issued by fn, and the devices opened and closed meanwhile. A closed output's
  //! device closes on the output's thread, once it has sent what it was given.
  template <typename Fn>
  std::pair<Log, Log> record(Fn fn) {
    sonvue_test::CommandLog log(input, output);
    const auto before = backend.events().size();
    fn();
    const std::size_t open = output.PortState() == kPortClosed ? 0 : 1;
    EXPECT_TRUE(sonvue_test::waitWithEvents([&] { return backend.openOutputs() == open; }));
    const auto all = backend.events();
    return {log.entries, Log(all.begin() + static_cast<std::ptrdiff_t>(before), all.end())};
  }
};

TEST_F(PortSetupTest, ChoicesOpenTheRightDevicesInTheFixedOrder) {
  struct Case {
    const char* what;
    std::int16_t in, out;
    Log commands, devices;
  };
  const Case cases[] = {
      {"first device of each list", 1, 2, {"in Open", "in Start", "out Open"}, {"open in Keys", "open out Synth"}},
      {"output position 1 is device -1", 2, 1, {"in Open", "in Start", "out Open"}, {"open in Pads", "open out Sonvue Out"}},
      {"virtual input is the last device", 3, 3, {"in Open", "in Start", "out Open"}, {"open in Sonvue In", "open out Module"}},
      {"input only", 1, 0, {"in Open", "in Start"}, {"open in Keys"}},
      {"output only", 0, 2, {"out Open"}, {"open out Synth"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PortkitLib::InMemoryBackend fresh{{"Keys", "Pads"}, {"Synth", "Module"}};
    PortkitLib::MIDIInput in{fresh};
    PortkitLib::MIDIOutput out{fresh};
    sonvue_test::CommandLog log(in, out);
    EXPECT_EQ(view.confirm(c.in, c.out, state, in, out), 1);
    EXPECT_EQ(log.entries, c.commands);
    EXPECT_EQ(fresh.events(), c.devices);
    EXPECT_EQ(in.PortState(), c.in ? kPortStarted : kPortClosed);
    EXPECT_EQ(out.PortState(), c.out ? kPortOpen : kPortClosed);
    EXPECT_EQ(in.SetupFlag(), c.in != 0);
    EXPECT_EQ(view.warnings, 0);
  }
}

TEST_F(PortSetupTest, BothNotEnabledClosesBothPortsWithoutSetupFlag) {
  apply(1, 2);
  input.setSetupFlag(false);
  const auto [commands, devices] = record([&] { EXPECT_EQ(apply(0, 0), 1); });
  EXPECT_EQ(commands, (Log{"in Stop", "in Close", "out Close"}));
  EXPECT_EQ(devices, (Log{"close in Keys", "close out Synth"}));
  EXPECT_EQ(input.PortState(), kPortClosed);
  EXPECT_EQ(output.PortState(), kPortClosed);
  EXPECT_FALSE(input.SetupFlag());
}

// Ok with the same choice closes and reopens both ports in one go, and each keeps its device
// connection: Sonvue's own ports keep what is connected to them from outside. What the input had
// queued still never reaches the output, and what comes after Ok does.
TEST_F(PortSetupTest, SameChoiceTwiceKeepsBothDeviceConnections) {
  struct Case {
    const char* what;
    std::int16_t in, out;
    const char* keyboard;
    Log commands;
  };
  const Case cases[] = {
      {"devices", 1, 2, "Keys", {"in Stop", "in Close", "in Open", "in Start", "out Close", "out Open"}},
      {"Sonvue's own ports", 3, 1, "Sonvue In",
       {"in Stop", "in Close", "in Open", "in Start", "out Close", "out Close", "out Open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    apply(c.in, c.out);
    ASSERT_TRUE(sonvue_test::waitWithEvents([&] { return backend.openOutputs() == 1; }));
    backend.pushInput(c.keyboard, sonvue_test::bytes({0x90, 60, 100}));
    const auto [commands, devices] = record([&] { EXPECT_EQ(apply(c.in, c.out), 1); });
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(devices, Log{});
    backend.pushInput(c.keyboard, sonvue_test::bytes({0x90, 62, 100}));
    sonvue_test::settle();
    ASSERT_EQ(input.QueuedCount(), 1);
    EXPECT_EQ(input.Data1(), 62);
    input.setPortCommand(PortkitLib::PortCommand::Dequeue);
  }
}

TEST_F(PortSetupTest, VirtualOutputChosenAgainIsClosedOnceMoreBecauseItsIndexReadsMinusOne) {
  apply(0, 1);
  const auto [commands, devices] = record([&] { EXPECT_EQ(apply(0, 1), 1); });
  EXPECT_EQ(commands, (Log{"out Close", "out Close", "out Open"}));
  EXPECT_TRUE(devices.empty());
}

TEST_F(PortSetupTest, InputThatWillNotOpenIsSilentAndLeavesTheOutputAlone) {
  apply(1, 2);
  backend.setOpenFails("Pads", true);
  const auto [commands, devices] = record([&] { EXPECT_EQ(apply(2, 3), 0); });
  EXPECT_EQ(commands, (Log{"in Stop", "in Close", "in Open", "in Start"}));
  EXPECT_EQ(devices, (Log{"close in Keys"}));
  EXPECT_EQ(input.PortState(), kPortClosed);
  EXPECT_EQ(output.PortState(), kPortOpen);  // still on Synth, not Module
  EXPECT_EQ(view.warnings, 0);
  EXPECT_EQ(state.InDeviceChoice, 2);  // the failed choice is remembered
}

TEST_F(PortSetupTest, OutputThatWillNotOpenWarnsOnceAndLeavesTheInputStartedWithoutSetupFlag) {
  backend.setOpenFails("Module", true);
  const auto [commands, devices] = record([&] { EXPECT_EQ(apply(1, 3), 0); });
  EXPECT_EQ(commands, (Log{"in Open", "in Start", "out Open"}));
  EXPECT_EQ(view.warnings, 1);
  EXPECT_EQ(input.PortState(), kPortStarted);
  EXPECT_FALSE(input.SetupFlag());
}

}  // namespace

namespace {

// The old keyboard's Note On, still queued at Ok, would sound on the new synth with no Note Off to
// follow: a new set-up starts with an empty queue.
TEST_F(PortSetupTest, WhatTheOldInputHadQueuedNeverReachesTheNewSetUp) {
  apply(1, 2);
  backend.pushInput("Keys", sonvue_test::bytes({0x90, 60, 100}));
  apply(2, 3);
  backend.pushInput("Pads", sonvue_test::bytes({0x90, 62, 100}));
  sonvue_test::settle();
  ASSERT_EQ(input.QueuedCount(), 1);
  EXPECT_EQ(input.Data1(), 62);
}

TEST_F(PortSetupTest, OpenedInputKeepsActiveSensingOutOfItsQueue) {
  apply(1, 0);
  backend.pushInput("Keys", sonvue_test::bytes({0xFE, 0x90, 60, 100, 0xFE}));
  sonvue_test::settle();
  EXPECT_EQ(input.QueuedCount(), 1);
  EXPECT_EQ(input.Status(), 0x90);
}

}  // namespace
