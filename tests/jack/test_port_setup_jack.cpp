// Sonvue's own ports on a JACK server, connected from outside with jack_connect as the README
// tells users, through File -> MIDI Setup -> Ok (ApplyDeviceChoice) with nothing changed: the
// ports keep their names and connections, and what reached Sonvue In while the input was closed
// is not passed on after it opens again.

#include "stream_script.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_port_setup_view.h"
#include "tests/support/jack_test_support.h"
#include "tests/support/midi_hex.h"
#include "tests/support/opened.h"
#include "tests/support/temp_files.h"
#include "tests/support/wait_with_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>

#include "backends/jack/jack_backend.h"
#include "messages/message_path.h"
#include "ports/midi_input.h"
#include "ports/midi_output.h"
#include "ui/port_setup.h"

using namespace sonvue_test;
using PortkitLib::PortCommand;

namespace {

bool jackConnect(const std::string& from, const std::string& to) {
  return ChildProcess({"jack_connect", from, to}, "/dev/null", /*quietStderr=*/true).wait() == 0;
}

class JackPortSetupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready());
    std::string error;
    backend_ = opened(PortkitLib::JackBackend::create({}), error);
    ASSERT_NE(backend_, nullptr) << error;
    input_ = std::make_unique<PortkitLib::MIDIInput>(*backend_);
    output_ = std::make_unique<PortkitLib::MIDIOutput>(*backend_);
    path_ = std::make_unique<MessagePath>(*input_, *output_, state_, host_);
    QObject::connect(input_.get(), &PortkitLib::MIDIInput::Message, [this] { path_->MIDIInput1_Message(); });
    ASSERT_EQ(ok(), 1);
  }
  void TearDown() override {
    path_.reset();
    input_.reset();
    output_.reset();
  }

  //! File -> MIDI Setup -> Ok with Sonvue In (the last input) and Sonvue Out (the first output
  //! after "Not Enabled") chosen.
  std::int16_t ok() { return view_.confirm(input_->DeviceCount(), 1, state_, *input_, *output_); }

  //! A player "keys" that plays each part on nextPart(), connected to Sonvue In (and to more
  //! ports) from outside, and a listener "synth" that Sonvue Out is connected to, which ends once
  //! it has recorded `expected` messages.
  void startDevices(const std::vector<std::vector<Bytes>>& parts, std::size_t expected,
                    const std::vector<std::string>& alsoFromKeys = {}) {
    std::vector<std::string> argv = {SONVUE_TEST_PLAYER, "--name", "keys", "--step", files_.path("nothing.hex")};
    writeHexFile(argv.back(), {});
    for (const auto& part : parts) {
      argv.push_back(files_.path("part.hex"));
      writeHexFile(argv.back(), part);
    }
    keys_ = ChildProcess(argv);
    synth_ = ChildProcess({SONVUE_TEST_LISTENER, "--name", "synth", "--out", recording_, "--count",
                           std::to_string(expected), "--timeout", "60000"});
    ASSERT_TRUE(waitUntil([&] {
      const auto ins = backend_->inputDeviceNames();
      const auto outs = backend_->outputDeviceNames();
      return std::find(ins.begin(), ins.end(), "keys:out") != ins.end() &&
             std::find(outs.begin(), outs.end(), "synth:in") != outs.end();
    }));
    ASSERT_TRUE(jackConnect("keys:out", "Sonvue:Sonvue In"));
    ASSERT_TRUE(jackConnect("Sonvue:Sonvue Out", "synth:in"));
    for (const auto& port : alsoFromKeys) ASSERT_TRUE(jackConnect("keys:out", port));
  }
  void nextPart() { keys_.signal(SIGUSR1); }

  //! The program's ports as jack_lsp lists them.
  std::vector<std::string> ourPorts() {
    const std::string listed = files_.path("ports.txt");
    EXPECT_EQ(ChildProcess({"jack_lsp"}, listed, /*quietStderr=*/true).wait(), 0);
    std::ifstream in(listed);
    std::vector<std::string> ports;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Sonvue:", 0) == 0) ports.push_back(line);
    return ports;
  }

  //! What the synth recorded, once it has recorded as many messages as it was started for.
  std::vector<Bytes> synthGot() {
    EXPECT_TRUE(waitWithEvents([&] { return synth_.wait(0ms).has_value(); }, 60s));
    EXPECT_EQ(synth_.wait(0ms), 0) << "the synth lost events or timed out";
    return readHexFile(recording_);
  }

  PrivateJackServer server_;
  std::unique_ptr<PortkitLib::JackBackend> backend_;
  std::unique_ptr<PortkitLib::MIDIInput> input_;
  std::unique_ptr<PortkitLib::MIDIOutput> output_;
  PIANO1 state_;
  FakeHost host_;
  std::unique_ptr<MessagePath> path_;
  FakePortSetupView view_;
  TempFiles files_;
  std::string recording_ = files_.path("synth.hex");
  ChildProcess keys_;
  ChildProcess synth_;
};

TEST_F(JackPortSetupTest, OkTwiceKeepsTheOwnPortsAndWhatIsConnectedToThem) {
  const auto played = countingStream(400);
  ASSERT_NO_FATAL_FAILURE(startDevices({played}, played.size()));
  ASSERT_EQ(ok(), 1);
  ASSERT_EQ(ok(), 1);
  nextPart();
  const auto got = synthGot();
  EXPECT_EQ(got.size(), played.size());
  EXPECT_TRUE(got == played);
  EXPECT_EQ(ourPorts(), (std::vector<std::string>{"Sonvue:Sonvue In", "Sonvue:Sonvue Out"}));
}

// Another listener, "witness", hears the keys directly: once it has what they played while the
// input was closed, so has Sonvue In.
TEST_F(JackPortSetupTest, WhatArrivesWhileTheInputIsClosedIsNotPassedOn) {
  const auto whileClosed = countingStream(150);
  const auto afterwards = countingStream(150, 150);
  const std::string witnessed = files_.path("witness.hex");
  ChildProcess witness({SONVUE_TEST_LISTENER, "--name", "witness", "--out", witnessed});
  ASSERT_TRUE(waitUntil([&] {
    const auto outs = backend_->outputDeviceNames();
    return std::find(outs.begin(), outs.end(), "witness:in") != outs.end();
  }));
  ASSERT_NO_FATAL_FAILURE(startDevices({whileClosed, afterwards}, afterwards.size(), {"witness:in"}));

  // As Ok closes the input and opens it again, without the event loop running in between.
  input_->setPortCommand(PortCommand::Stop);
  input_->setPortCommand(PortCommand::Close);
  nextPart();
  ASSERT_TRUE(waitUntil([&] { return readHexFile(witnessed).size() >= whileClosed.size(); }));
  OpenInputPort(*input_, view_.inPosition);
  ASSERT_EQ(input_->PortState(), PortkitLib::kPortStarted);
  nextPart();
  const auto got = synthGot();
  EXPECT_TRUE(got == afterwards) << got.size() << " messages, the first " << (got.empty() ? "" : toHexLine(got[0]));
}

}  // namespace
