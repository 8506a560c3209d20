// The port component on a real MIDI system when a device or the JACK server goes away, and after
// the ports are opened again: PortState must tell the truth, and the user must hear why.

#include "tests/support/opened.h"
#include "tests/support/jack_test_support.h"
#include "tests/support/midi_hex.h"
#include "tests/support/temp_files.h"
#include "tests/support/wait_with_events.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <fstream>

#include "ports/midi_input.h"
#include "ports/midi_output.h"
#include "backends/jack/jack_backend.h"

using namespace sonvue_test;
using PortkitLib::ErrorCode;
using PortkitLib::PortCommand;

namespace {

const std::string kPlayerPort = "sonvue-player:out";
const std::string kListenerPort = "sonvue-listener:in";

struct Report {
  std::int16_t code;
  std::string message;
};

class PortFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PrivateJackServer>();
    ASSERT_TRUE(server_->ready());
    std::string error;
    backend_ = sonvue_test::opened(PortkitLib::JackBackend::create({}), error);
    ASSERT_NE(backend_, nullptr) << error;
    input_ = std::make_unique<PortkitLib::MIDIInput>(*backend_);
    output_ = std::make_unique<PortkitLib::MIDIOutput>(*backend_);
    auto record = [this](std::int16_t code, const QString& message) {
      reports_.push_back({code, message.toStdString()});
    };
    QObject::connect(input_.get(), &PortkitLib::MIDIInput::Error, record);
    QObject::connect(output_.get(), &PortkitLib::MIDIOutput::Error, record);
    script_ = files_.path("notes.hex");
    recording_ = files_.path("listener.hex");
    writeHexFile(script_, {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}});
  }

  void TearDown() override {
    input_.reset();
    output_.reset();
  }

  // A player that plays until killed, and a listener.
  void startDevices() {
    player_ = ChildProcess({SONVUE_TEST_PLAYER, "--repeat", "0", "--per-cycle", "8", script_});
    listener_ = ChildProcess({SONVUE_TEST_LISTENER, "--out", recording_});
    ASSERT_TRUE(waitUntil([&] {
      const auto ins = backend_->inputDeviceNames();
      const auto outs = backend_->outputDeviceNames();
      return std::find(ins.begin(), ins.end(), kPlayerPort) != ins.end() &&
             std::find(outs.begin(), outs.end(), kListenerPort) != outs.end();
    })) << "player ended with " << player_.wait(0ms).value_or(-1) << ", listener with "
        << listener_.wait(0ms).value_or(-1) << " (-1: still running)";
  }

  // As the device dialog and port set-up do it: list, pick by name, open.
  void openBoth() {
    const std::int16_t inputs = input_->DeviceCount();
    for (std::int16_t i = 0; i < inputs; ++i) {
      input_->setDeviceIndex(i);
      if (input_->DeviceName() == kPlayerPort) break;
    }
    input_->setPortCommand(PortCommand::Open);
    input_->setPortCommand(PortCommand::Start);
    const std::int16_t outputs = output_->DeviceCount();
    for (std::int16_t i = 0; i < outputs; ++i) {
      output_->setDeviceIndex(i);
      if (output_->DeviceName() == kListenerPort) break;
    }
    output_->setPortCommand(PortCommand::Open);
  }

  // The output alone, on a listener started beforehand.
  void openOutputOnListener() {
    ASSERT_TRUE(waitUntil([&] {
      const auto outs = backend_->outputDeviceNames();
      return std::find(outs.begin(), outs.end(), kListenerPort) != outs.end();
    }));
    const std::int16_t outputs = output_->DeviceCount();
    for (std::int16_t i = 0; i < outputs; ++i) {
      output_->setDeviceIndex(i);
      if (output_->DeviceName() == kListenerPort) break;
    }
    output_->setPortCommand(PortCommand::Open);
    ASSERT_EQ(output_->PortState(), PortkitLib::kPortOpen);
  }

  // Sends count different notes through the output; what was sent.
  std::vector<Bytes> sendNotes(int count) {
    std::vector<Bytes> sent;
    for (int i = 0; i < count; ++i) {
      sent.push_back({static_cast<unsigned char>(0x90 | (i >> 14 & 0xF)), static_cast<unsigned char>(i >> 7 & 0x7F),
                      static_cast<unsigned char>(i & 0x7F)});
      output_->setStatus(sent.back()[0]);
      output_->setData1(sent.back()[1]);
      output_->setData2(sent.back()[2]);
      output_->setPortCommand(PortCommand::Send);
    }
    return sent;
  }

  bool reported(ErrorCode code, const std::string& text) const {
    return std::any_of(reports_.begin(), reports_.end(), [&](const Report& r) {
      return r.code == static_cast<std::int16_t>(code) && r.message.find(text) != std::string::npos;
    });
  }

  TempFiles files_;
  std::unique_ptr<PrivateJackServer> server_;
  std::unique_ptr<PortkitLib::JackBackend> backend_;
  std::unique_ptr<PortkitLib::MIDIInput> input_;
  std::unique_ptr<PortkitLib::MIDIOutput> output_;
  std::vector<Report> reports_;
  std::string script_;
  std::string recording_;
  ChildProcess player_;
  ChildProcess listener_;
};

TEST_F(PortFaultTest, AVanishedDeviceClosesItsPortAndIsNamed) {
  ASSERT_NO_FATAL_FAILURE(startDevices());
  openBoth();
  EXPECT_EQ(input_->PortState(), PortkitLib::kPortStarted);
  EXPECT_EQ(output_->PortState(), PortkitLib::kPortOpen);
  ASSERT_TRUE(waitWithEvents([&] { return input_->QueuedCount() > 0; }));

  player_.signal(SIGKILL);
  ASSERT_TRUE(waitWithEvents([&] { return input_->PortState() == PortkitLib::kPortClosed; }));
  EXPECT_TRUE(waitWithEvents([&] { return reported(ErrorCode::DeviceVanished, kPlayerPort); }));
  EXPECT_EQ(output_->PortState(), PortkitLib::kPortOpen);
  EXPECT_GT(input_->QueuedCount(), 0) << "what arrived before stays queued";

  listener_.signal(SIGKILL);
  ASSERT_TRUE(waitWithEvents([&] { return output_->PortState() == PortkitLib::kPortClosed; }));
  EXPECT_TRUE(waitWithEvents([&] { return reported(ErrorCode::DeviceVanished, kListenerPort); }));
}

TEST_F(PortFaultTest, ServerDeathClosesBothPortsAndANewServerReopensThem) {
  ASSERT_NO_FATAL_FAILURE(startDevices());
  openBoth();
  ASSERT_TRUE(waitWithEvents([&] { return input_->QueuedCount() > 0; }));

  server_->stop(/*crash=*/true);
  ASSERT_TRUE(waitWithEvents([&] {
    return input_->PortState() == PortkitLib::kPortClosed && output_->PortState() == PortkitLib::kPortClosed;
  }));
  EXPECT_TRUE(waitWithEvents([&] {
    return reported(ErrorCode::DeviceVanished, kPlayerPort) && reported(ErrorCode::DeviceVanished, kListenerPort);
  }));
  player_.wait();
  listener_.wait();

  ASSERT_TRUE(server_->restart());
  ASSERT_NO_FATAL_FAILURE(startDevices());
  while (input_->QueuedCount() > 0) input_->setPortCommand(PortCommand::Dequeue);
  reports_.clear();
  openBoth();
  EXPECT_EQ(input_->PortState(), PortkitLib::kPortStarted);
  EXPECT_EQ(output_->PortState(), PortkitLib::kPortOpen);
  EXPECT_TRUE(waitWithEvents([&] { return input_->QueuedCount() > 0; })) << "no input from the new server";
  output_->setStatus(0x90);
  output_->setData1(0x3C);
  output_->setData2(0x64);
  output_->setPortCommand(PortCommand::Send);
  EXPECT_TRUE(waitUntil([&] {
    std::ifstream f(recording_);
    std::string line;
    return std::getline(f, line) && line == "90 3C 64";
  })) << "nothing reached the listener on the new server";
  QCoreApplication::processEvents();
  EXPECT_TRUE(reports_.empty()) << reports_.front().code << " " << reports_.front().message;
  EXPECT_EQ(output_->PortState(), PortkitLib::kPortOpen);
}

// The server stops running cycles (frozen, as on a machine that hangs): only the output's thread
// waits for room in JACK's ring. Send returns and the event loop runs on; once the server runs
// again, every message arrives, in order, and nothing was reported.
TEST_F(PortFaultTest, AFrozenServerHoldsUpNeitherSendNorTheEventLoop) {
  constexpr int kMessages = 20000;  // several times what the output's ring and a cycle take
  listener_ = ChildProcess({SONVUE_TEST_LISTENER, "--out", recording_, "--count", std::to_string(kMessages),
                            "--timeout", "120000"});
  ASSERT_NO_FATAL_FAILURE(openOutputOnListener());

  server_->freeze();
  const std::vector<Bytes> sent = sendNotes(kMessages);
  int ticks = 0;
  QTimer ticking;
  QObject::connect(&ticking, &QTimer::timeout, [&] { ++ticks; });
  ticking.start(1);
  const bool loopRan = waitWithEvents([&] { return ticks >= 3; });
  server_->thaw();
  ASSERT_TRUE(loopRan) << "the event loop stood still while the server was frozen";

  EXPECT_EQ(listener_.wait(60s), 0) << "the listener lost events or timed out";
  EXPECT_TRUE(readHexFile(recording_) == sent);
  QCoreApplication::processEvents();
  EXPECT_TRUE(reports_.empty()) << reports_.front().code << " " << reports_.front().message;
}

// The server stops running cycles for longer than the output waits for room: the one send that
// waited fails and is reported, and what follows while the server stays stopped is not sent and
// waits for nothing (a send that waited each time would still hold it when the server runs again).
// Once the server runs cycles again, sending resumes.
TEST_F(PortFaultTest, AFrozenServerIsWaitedForOnceThenSendingResumesWhenItRunsAgain) {
  listener_ = ChildProcess({SONVUE_TEST_LISTENER, "--out", recording_, "--idle", "3000", "--timeout", "120000"});
  ASSERT_NO_FATAL_FAILURE(openOutputOnListener());

  server_->freeze();
  const std::vector<Bytes> sent = sendNotes(20000);  // several times what the output's ring takes
  const bool told = waitWithEvents([&] { return !reports_.empty(); });
  // Room for the output's thread to go through the rest while the server is still stopped.
  waitWithEvents([] { return false; }, 1s);
  server_->thaw();
  ASSERT_TRUE(told) << "the stalled send was not reported";
  ASSERT_TRUE(waitUntil([&] { return !readHexFile(recording_).empty(); })) << "the server did not run again";

  const std::vector<Bytes> after{{0x91, 0x01, 0x02}, {0x91, 0x03, 0x04}};
  for (const Bytes& m : after) {
    output_->setStatus(m[0]);
    output_->setData1(m[1]);
    output_->setData2(m[2]);
    output_->setPortCommand(PortCommand::Send);
  }
  EXPECT_EQ(listener_.wait(60s), 0) << "the listener lost events or timed out";
  const std::vector<Bytes> got = readHexFile(recording_);
  ASSERT_GE(got.size(), after.size() + 1);
  const std::vector<Bytes> taken(got.begin(), got.end() - static_cast<std::ptrdiff_t>(after.size()));
  ASSERT_LT(taken.size(), sent.size());
  // A gap would be messages that waited for the stopped server, each in turn, and went out later.
  EXPECT_TRUE(std::equal(taken.begin(), taken.end(), sent.begin()))
      << "what went out is not what was sent first, with nothing in between";
  EXPECT_TRUE(std::equal(after.begin(), after.end(), got.end() - static_cast<std::ptrdiff_t>(after.size())))
      << "sending did not resume";
  QCoreApplication::processEvents();
  ASSERT_EQ(reports_.size(), 1u) << reports_.back().message;
  EXPECT_TRUE(reported(ErrorCode::SendFailed, "processing cycle is not running")) << reports_.front().message;
}

// The server stops running cycles while the output closes: what it was given and never passed on
// is reported, once the output has waited for it a while, instead of going unseen.
TEST_F(PortFaultTest, WhatAFrozenServerNeverTookFromAClosingOutputIsReported) {
  listener_ = ChildProcess({SONVUE_TEST_LISTENER, "--out", recording_});
  ASSERT_NO_FATAL_FAILURE(openOutputOnListener());

  server_->freeze();
  sendNotes(3);
  output_->setPortCommand(PortCommand::Close);
  const bool told = waitWithEvents([&] { return !reports_.empty(); });
  server_->thaw();
  ASSERT_TRUE(told) << "nothing said what the closed output never sent";
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reported(ErrorCode::SendFailed, "3 messages given to the output never left")) << reports_.front().message;
}

}  // namespace
