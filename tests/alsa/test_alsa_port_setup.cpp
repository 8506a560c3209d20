// Sonvue's own ports on the kernel's ALSA sequencer, connected from outside with aconnect as the
// README tells users, through File -> MIDI Setup -> Ok (ApplyDeviceChoice) with nothing changed:
// the ports keep their numbers and connections, and what reached Sonvue In while the input was
// closed is not passed on after it opens again.

#include "alsa_backend_fixture.h"
#include "messages/message_path.h"
#include "ports/midi_input.h"
#include "ports/midi_output.h"
#include "stream_script.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_port_setup_view.h"
#include "tests/support/wait_with_events.h"
#include "ui/port_setup.h"

#include <gtest/gtest.h>

#include <memory>

using namespace PortkitLib;
using namespace sonvue_test;

namespace {

class AlsaPortSetupTest : public AlsaBackendFixture {
 protected:
  void SetUp() override {
    AlsaBackendFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    input_ = std::make_unique<MIDIInput>(*backend_);
    output_ = std::make_unique<MIDIOutput>(*backend_);
    path_ = std::make_unique<MessagePath>(*input_, *output_, state_, host_);
    QObject::connect(input_.get(), &MIDIInput::Message, [this] { path_->MIDIInput1_Message(); });
    ASSERT_EQ(ok(), 1);
    // The keys (the peer's source) to Sonvue In, Sonvue Out to the synth (the peer's destination).
    const auto ours = aconnectList()[backend_->clientId()];
    inPort_ = portNumber(ours, "Sonvue In");
    outPort_ = portNumber(ours, "Sonvue Out");
    const std::string us = std::to_string(backend_->clientId()) + ":";
    const std::string peer = std::to_string(peer_->client()) + ":";
    ASSERT_EQ(run("aconnect " + peer + std::to_string(peer_->sourcePort()) + " " + us + std::to_string(inPort_)), "");
    ASSERT_EQ(run("aconnect " + us + std::to_string(outPort_) + " " + peer + std::to_string(peer_->destinationPort())),
              "");
  }
  void TearDown() override {
    path_.reset();
    output_.reset();
    input_.reset();
  }

  //! File -> MIDI Setup -> Ok with Sonvue In (the last input) and Sonvue Out (the first output
  //! after "Not Enabled") chosen.
  std::int16_t ok() { return view_.confirm(input_->DeviceCount(), 1, state_, *input_, *output_); }

  //! Waits until the synth has received as much as `expected`, then a little longer for more.
  void expectSynthGot(const std::vector<Bytes>& expected) {
    const Bytes all = concat(expected);
    ASSERT_TRUE(waitWithEvents([&] { return peer_->receivedSize() >= all.size(); }, 60s))
        << peer_->receivedSize() << " of " << all.size() << " bytes";
    waitWithEvents([] { return false; }, 200ms);
    EXPECT_TRUE(peer_->received() == all);
  }

  std::unique_ptr<MIDIInput> input_;
  std::unique_ptr<MIDIOutput> output_;
  PIANO1 state_;
  FakeHost host_;
  std::unique_ptr<MessagePath> path_;
  FakePortSetupView view_;
  int inPort_ = -1;
  int outPort_ = -1;
};

// As reported: Ok twice with nothing changed, and the keyboard played on was cut off.
TEST_F(AlsaPortSetupTest, OkTwiceKeepsTheOwnPortsNumbersAndWhatIsConnectedToThem) {
  ASSERT_EQ(ok(), 1);
  ASSERT_EQ(ok(), 1);
  const auto ours = aconnectList()[backend_->clientId()];
  EXPECT_EQ(portNumber(ours, "Sonvue In"), inPort_);
  EXPECT_EQ(portNumber(ours, "Sonvue Out"), outPort_);
  const auto played = countingStream(400);
  ASSERT_TRUE(peer_->play(played));
  expectSynthGot(played);
}

// The keys' events are in the program's input buffer (or read from it) once play() returns.
TEST_F(AlsaPortSetupTest, WhatArrivesWhileTheInputIsClosedIsNotPassedOn) {
  // As Ok closes the input and opens it again, without the event loop running in between.
  input_->setPortCommand(PortCommand::Stop);
  input_->setPortCommand(PortCommand::Close);
  ASSERT_TRUE(peer_->play(countingStream(150)));
  OpenInputPort(*input_, view_.inPosition);
  ASSERT_EQ(input_->PortState(), kPortStarted);
  const auto afterwards = countingStream(150, 150);
  ASSERT_TRUE(peer_->play(afterwards));
  expectSynthGot(afterwards);
}

}  // namespace
