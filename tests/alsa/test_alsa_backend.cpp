// AlsaBackend on the kernel's ALSA sequencer, with a sequencer client of the test's own on the
// other end: listing, overruns, devices that vanish, and the virtual ports as `aconnect` sees them.

#include "tests/support/opened.h"
#include "alsa_backend_fixture.h"
#include "backends/alsa/alsa_backend.h"
#include "backends/alsa/alsa_device_names.h"
#include "ports/port_codes.h"
#include "tests/support/backend_checks.h"
#include "tests/support/recording_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

using namespace PortkitLib;
using namespace PortkitLib::alsa;
using namespace sonvue_test;

namespace {

using AlsaBackendTest = AlsaBackendFixture;

TEST_F(AlsaBackendTest, ListsOtherClientsPortsButNotItsOwn) {
  EXPECT_EQ(backend_->systemName(), "ALSA");
  EXPECT_EQ(backend_->virtualInputName(), "Sonvue In");
  EXPECT_EQ(backend_->virtualOutputName(), "Sonvue Out");
  EXPECT_GT(backend_->inputPoolCells(), 200) << "the input buffer was not enlarged beyond the kernel's default";

  const auto inputs = backend_->inputDeviceNames();
  const auto outputs = backend_->outputDeviceNames();
  EXPECT_TRUE(contains(inputs, peer_->sourceName()));
  EXPECT_TRUE(contains(outputs, peer_->destinationName()));
  EXPECT_FALSE(contains(inputs, peer_->destinationName()));
  EXPECT_FALSE(contains(outputs, peer_->sourceName()));

  RecordingSink sink;
  ASSERT_NO_FATAL_FAILURE(
      sonvue_test::ownPortsAreNeverListed(*backend_, sink, peer_->sourceName(), peer_->destinationName()));
}

TEST_F(AlsaBackendTest, OpeningAMissingDeviceFailsWithAReason) {
  RecordingSink sink;
  sonvue_test::missingDevicesAreRefusedWithAReason(*backend_, sink);
}

// A sender faster than anything can read, while our reader is held: the kernel drops input and
// the sink hears of it; input then goes on as before.
TEST_F(AlsaBackendTest, InputOverrunIsReportedAndInputGoesOn) {
  RecordingSink sink;
  std::string error;
  auto in = sonvue_test::opened(backend_->openInput({false, peer_->sourceName()}, sink), error);
  ASSERT_NE(in, nullptr) << error;
  sink.hold(true);
  const auto flood = noteStream(static_cast<std::size_t>(backend_->inputPoolCells()) * 3);
  ASSERT_TRUE(peer_->play(flood, /*paced=*/false));
  sink.hold(false);

  const int overrun = static_cast<int>(ErrorCode::InputOverrun);
  ASSERT_TRUE(waitUntil([&] {
    const auto e = sink.errors();
    return std::any_of(e.begin(), e.end(), [&](const auto& x) { return x.first == overrun; });
  })) << "an overrun went unreported";
  for (const auto& [code, message] : sink.errors()) {
    EXPECT_EQ(code, overrun) << message;
    EXPECT_NE(message.find("lost at the input"), std::string::npos) << message;
  }
  EXPECT_LT(sink.size(), concat(flood).size());

  const std::vector<Bytes> after = {{0x90, 0x40, 0x7F}, sysex::dump(1000)};
  const std::size_t before = sink.size();
  ASSERT_TRUE(peer_->play(after));
  ASSERT_TRUE(waitUntil([&] { return sink.size() >= before + concat(after).size(); }));
  const Bytes got = sink.bytes();
  EXPECT_TRUE(Bytes(got.end() - static_cast<long>(concat(after).size()), got.end()) == concat(after));
  EXPECT_TRUE(in->isAlive());
}

// An overrun of our input drops the announcements queued with the flood: a receiver connected
// to our output meanwhile still gets what follows, and one disconnected no longer does.
TEST_F(AlsaBackendTest, ReceiversChangedDuringAnInputOverrunAreSeen) {
  RecordingSink sink;
  std::string error;
  auto in = sonvue_test::opened(backend_->openInput({false, peer_->sourceName()}, sink), error);
  ASSERT_NE(in, nullptr) << error;
  auto vout = sonvue_test::opened(backend_->openOutput({true, "Sonvue Out"}), error);
  ASSERT_NE(vout, nullptr) << error;
  const int outPort = portNumber(aconnectList()[backend_->clientId()], "Sonvue Out");
  ASSERT_GE(outPort, 0) << run("aconnect -l");
  const std::string from = std::to_string(backend_->clientId()) + ":" + std::to_string(outPort);
  AlsaTestPeer leaving("sonvue-test-leaving"), joining("sonvue-test-joining");
  ASSERT_TRUE(leaving.ok() && joining.ok());
  const auto to = [](const AlsaTestPeer& p) { return std::to_string(p.client()) + ":" + std::to_string(p.destinationPort()); };
  ASSERT_EQ(run("aconnect " + from + " " + to(leaving)), "");
  const Bytes before = {0x90, 0x30, 0x40}, after = {0x90, 0x31, 0x40};
  ASSERT_FALSE(vout->send(before.data(), before.size()));
  ASSERT_TRUE(waitUntil([&] { return leaving.receivedSize() == 3; }));

  sink.hold(true);  // the reader stops at the flood's first message
  ASSERT_TRUE(peer_->play(noteStream(static_cast<std::size_t>(backend_->inputPoolCells()) * 3), /*paced=*/false));
  ASSERT_EQ(run("aconnect -d " + from + " " + to(leaving)), "");
  ASSERT_EQ(run("aconnect " + from + " " + to(joining)), "");
  sink.hold(false);
  const int overrun = static_cast<int>(ErrorCode::InputOverrun);
  ASSERT_TRUE(waitUntil([&] {
    const auto e = sink.errors();
    return std::any_of(e.begin(), e.end(), [&](const auto& x) { return x.first == overrun; });
  })) << "no overrun: the test did not make one";

  ASSERT_FALSE(vout->send(after.data(), after.size()));
  EXPECT_TRUE(waitUntil([&] { return joining.receivedSize() == 3; })) << "the receiver connected then got nothing";
  std::this_thread::sleep_for(200ms);  // what the one disconnected got would arrive meanwhile
  EXPECT_TRUE(leaving.received() == before) << leaving.receivedSize() << " bytes at the receiver disconnected";
}

// A receiver that stops reading: sends wait for it within a bound, then fail with a report (at
// once from then on); what was reported sent arrives, nothing more and nothing less.
TEST_F(AlsaBackendTest, OutputToAReceiverThatStopsReadingFailsWithAReport) {
  std::string error;
  auto out = sonvue_test::opened(backend_->openOutput({false, peer_->destinationName()}), error);
  ASSERT_NE(out, nullptr) << error;
  peer_->pauseReading(true);
  const auto ms = noteStream(5000);  // more than any receiver's input buffer holds
  std::vector<Bytes> sent;
  std::vector<PortFailure> failures;
  for (const auto& m : ms) {
    const MaybeFailure r = out->send(m.data(), m.size());
    if (!r)
      sent.push_back(m);
    else
      failures.push_back(*r);
  }
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.size() + sent.size(), ms.size());
  for (const auto& r : failures) EXPECT_EQ(r.code, ErrorCode::SendFailed) << r.sentence;
  EXPECT_NE(failures.front().sentence.find("does not keep up"), std::string::npos) << failures.front().sentence;

  peer_->pauseReading(false);
  ASSERT_TRUE(waitUntil([&] { return peer_->receivedSize() >= concat(sent).size(); }));
  EXPECT_TRUE(peer_->received() == concat(sent));
  EXPECT_EQ(peer_->overruns(), 0);
  // Once the receiver reads again, sending works again.
  const Bytes note = {0x90, 0x01, 0x02};
  EXPECT_FALSE(out->send(note.data(), note.size()));
}

TEST_F(AlsaBackendTest, DeviceThatVanishesIsNoLongerAlive) {
  RecordingSink sink;
  std::unique_ptr<InputConnection> in;
  std::unique_ptr<OutputConnection> out;
  ASSERT_NO_FATAL_FAILURE(openPeerDevices(sink, in, out));
  std::string error;
  auto vin = sonvue_test::opened(backend_->openInput({true, "Sonvue In"}, sink), error);
  ASSERT_NE(vin, nullptr) << error;
  EXPECT_TRUE(in->isAlive());
  EXPECT_TRUE(out->isAlive());

  peer_->close();
  EXPECT_TRUE(waitUntil([&] { return !in->isAlive(); }));
  EXPECT_TRUE(waitUntil([&] { return !out->isAlive(); }));
  EXPECT_TRUE(vin->isAlive());
  const Bytes note = {0x90, 0x40, 0x40};
  const MaybeFailure r = out->send(note.data(), note.size());
  EXPECT_TRUE(r);
  // Told apart from a refusal: the port reports its device gone itself, once.
  EXPECT_EQ(r->code, ErrorCode::DeviceVanished) << r->sentence;
  EXPECT_FALSE(contains(backend_->inputDeviceNames(), "sonvue-test-peer:out"));
}

// A kernel client that passes our events on (Midi Through) refuses one when one of its own
// receivers is full, though the others took it: asking again would hand it to those again. Behind
// Midi Through, a receiver with a small buffer stops reading for a while and another keeps up:
// the one that keeps up gets every message once, in order; the small one a part of the stream,
// in order, none twice; and the sends that did not reach it say so.
TEST_F(AlsaBackendTest, AForwardingClientsSlowReceiverDoublesNothingForTheOthers) {
  constexpr int kMidiThroughClient = 14;
  std::string error;
  auto vout = sonvue_test::opened(backend_->openOutput({true, "Sonvue Out"}), error);
  ASSERT_NE(vout, nullptr) << error;
  const int outPort = portNumber(aconnectList()[backend_->clientId()], "Sonvue Out");
  ASSERT_GE(outPort, 0) << run("aconnect -l");
  AlsaTestPeer small("sonvue-test-small", 20);
  ASSERT_TRUE(small.ok());
  ASSERT_EQ(run("aconnect " + std::to_string(backend_->clientId()) + ":" + std::to_string(outPort) + " " +
                std::to_string(kMidiThroughClient) + ":0"), "");
  ASSERT_TRUE(peer_->connectInFrom(kMidiThroughClient, 0));
  ASSERT_TRUE(small.connectInFrom(kMidiThroughClient, 0));

  small.pauseReading(true);
  std::thread resume([&] {
    std::this_thread::sleep_for(500ms);
    small.pauseReading(false);
  });
  const auto ms = noteStream(600);
  std::size_t notReached = 0;
  for (const auto& m : ms) {
    const MaybeFailure r = vout->send(m.data(), m.size());
    if (!r) continue;
    ++notReached;
    EXPECT_EQ(r->code, ErrorCode::SendFailed);
    EXPECT_NE(r->sentence.find("did not keep up"), std::string::npos) << r->sentence;
  }
  resume.join();
  EXPECT_GT(notReached, 0u);

  ASSERT_TRUE(waitUntil([&] { return peer_->receivedSize() >= concat(ms).size(); }))
      << peer_->receivedSize() << " bytes for " << concat(ms).size();
  std::this_thread::sleep_for(200ms);  // a doubled message would arrive meanwhile
  EXPECT_TRUE(peer_->received() == concat(ms)) << peer_->receivedSize() << " bytes for " << concat(ms).size();
  EXPECT_EQ(peer_->overruns(), 0);
  std::map<Bytes, std::size_t> position;
  for (std::size_t i = 0; i < ms.size(); ++i) position[ms[i]] = i;
  const Bytes got = small.received();
  ASSERT_EQ(got.size() % 3, 0u);
  EXPECT_LE(got.size() / 3, ms.size() - notReached) << "a message reported as not reaching it did";
  std::size_t next = 0;
  for (std::size_t at = 0; at < got.size(); at += 3) {
    const auto it = position.find(Bytes(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at) + 3));
    ASSERT_NE(it, position.end());
    ASSERT_GE(it->second, next) << "message " << it->second << " out of order or twice";
    next = it->second + 1;
  }
}

// A message that went out to some receivers of our port and waits for a full one is finished
// only by the send of that very message: a send of another one reaches every receiver, the
// first ones included, and the part-way state does not linger for a later message.
TEST_F(AlsaBackendTest, AMessageLeftPartWayGoesOnOnlyWithItsOwnSend) {
  std::string error;
  auto vout = sonvue_test::opened(backend_->openOutput({true, "Sonvue Out"}), error);
  ASSERT_NE(vout, nullptr) << error;
  const int outPort = portNumber(aconnectList()[backend_->clientId()], "Sonvue Out");
  ASSERT_GE(outPort, 0) << run("aconnect -l");
  const std::string from = std::to_string(backend_->clientId()) + ":" + std::to_string(outPort);
  AlsaTestPeer first("sonvue-test-first");
  AlsaTestPeer full("sonvue-test-full", 20);
  ASSERT_TRUE(first.ok() && full.ok());
  ASSERT_EQ(run("aconnect " + from + " " + std::to_string(first.client()) + ":" + std::to_string(first.destinationPort())), "");
  ASSERT_EQ(run("aconnect " + from + " " + std::to_string(full.client()) + ":" + std::to_string(full.destinationPort())), "");
  ASSERT_TRUE(peer_->connectOutTo(full.client(), full.destinationPort()));

  // The output learns the receivers' room, then another sender fills the small one's buffer:
  // the next message still finds credit, reaches the first receiver and waits at the full one.
  full.pauseReading(true);
  const Bytes n0 = {0x90, 0x30, 0x40}, partWay = {0x90, 0x31, 0x40}, next = {0x90, 0x32, 0x40};
  ASSERT_TRUE(vout->trySendNow(n0.data(), n0.size(), std::nullopt).done);
  ASSERT_TRUE(peer_->play(noteStream(40), /*paced=*/false));
  ASSERT_FALSE(vout->trySendNow(partWay.data(), partWay.size(), std::nullopt).done);
  ASSERT_TRUE(waitUntil([&] { return first.receivedSize() == 6; }));

  // Not that message's send (it was dropped): the next one goes to both receivers.
  full.pauseReading(false);
  EXPECT_FALSE(vout->send(next.data(), next.size()));
  ASSERT_TRUE(waitUntil([&] { return first.receivedSize() >= 9; })) << "the first receiver was skipped";
  EXPECT_TRUE(first.received() == concat({n0, partWay, next}));
  ASSERT_TRUE(waitUntil([&] {
    const Bytes got = full.received();
    return got.size() >= 3 && Bytes(got.end() - 3, got.end()) == next;
  }));
}

// A connection removed from outside (`aconnect -d`) leaves nothing reaching the program from that
// device, or from it to the device: to the user that device is gone. Our own closing of a
// connection is not mistaken for that by the one reopened in its place.
TEST_F(AlsaBackendTest, AConnectionRemovedFromOutsideIsNoLongerAlive) {
  RecordingSink sink;
  std::unique_ptr<InputConnection> in;
  std::unique_ptr<OutputConnection> out;
  ASSERT_NO_FATAL_FAILURE(openPeerDevices(sink, in, out));
  std::string error;
  // Closed and opened again at once: still alive once the old connection's end is announced.
  out.reset();
  out = sonvue_test::opened(backend_->openOutput({false, peer_->destinationName()}), error);
  ASSERT_NE(out, nullptr) << error;
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(in->isAlive());
  ASSERT_TRUE(out->isAlive());

  const auto ours = aconnectList()[backend_->clientId()];
  const std::string us = std::to_string(backend_->clientId()) + ":";
  const std::string peer = std::to_string(peer_->client()) + ":";
  EXPECT_EQ(run("aconnect -d " + peer + std::to_string(peer_->sourcePort()) + " " + us +
                std::to_string(portNumber(ours, "Sonvue In"))), "");
  EXPECT_TRUE(waitUntil([&] { return !in->isAlive(); }));
  EXPECT_TRUE(out->isAlive());
  EXPECT_EQ(run("aconnect -d " + us + std::to_string(portNumber(ours, "Sonvue Out")) + " " + peer +
                std::to_string(peer_->destinationPort())), "");
  EXPECT_TRUE(waitUntil([&] { return !out->isAlive(); }));
  const Bytes note = {0x90, 0x40, 0x40};
  EXPECT_TRUE(out->send(note.data(), note.size()));
}

// What a user sees with aconnect: one client "Sonvue" whose ports are the program's virtual
// ports, and connections made with aconnect carry messages both ways.
TEST_F(AlsaBackendTest, VirtualPortsAreSeenAndConnectedWithAconnect) {
  RecordingSink sink;
  std::string error;
  auto vin = sonvue_test::opened(backend_->openInput({true, "Sonvue In"}, sink), error);
  ASSERT_NE(vin, nullptr) << error;
  auto vout = sonvue_test::opened(backend_->openOutput({true, "Sonvue Out"}), error);
  ASSERT_NE(vout, nullptr) << error;

  const auto clients = aconnectList();
  ASSERT_FALSE(clients.empty()) << run("aconnect -l");
  const auto named = std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c.second.name == "Sonvue"; });
  EXPECT_EQ(named, 1) << run("aconnect -l");
  ASSERT_EQ(clients.count(backend_->clientId()), 1u);
  const AconnectClient& ours = clients.at(backend_->clientId());
  EXPECT_EQ(ours.name, "Sonvue");
  EXPECT_EQ(ours.ports.size(), 2u) << run("aconnect -l");
  const int inPort = portNumber(ours, "Sonvue In");
  const int outPort = portNumber(ours, "Sonvue Out");
  ASSERT_GE(inPort, 0) << run("aconnect -l");
  ASSERT_GE(outPort, 0) << run("aconnect -l");

  const std::string us = std::to_string(backend_->clientId());
  const std::string peer = std::to_string(peer_->client());
  EXPECT_EQ(run("aconnect " + peer + ":" + std::to_string(peer_->sourcePort()) + " " + us + ":" +
                std::to_string(inPort)), "");
  EXPECT_EQ(run("aconnect " + us + ":" + std::to_string(outPort) + " " + peer + ":" +
                std::to_string(peer_->destinationPort())), "");

  const auto ms = mixedMessages();
  ASSERT_TRUE(peer_->play(ms));
  ASSERT_TRUE(waitUntil([&] { return sink.size() >= concat(ms).size(); }));
  EXPECT_TRUE(sink.bytes() == concat(ms));
  for (const auto& m : ms) ASSERT_FALSE(vout->send(m.data(), m.size()));
  ASSERT_TRUE(waitUntil([&] { return peer_->receivedSize() >= concat(ms).size(); }));
  EXPECT_TRUE(peer_->received() == concat(ms));
  EXPECT_TRUE(sink.errors().empty());
}

// A port opened in place of a closed one never takes its number: events for the closed one that
// the reader had already taken from the kernel must find no route, not the new port's.
TEST_F(AlsaBackendTest, AReopenedPortTakesANumberNotUsedJustBefore) {
  RecordingSink sink;
  std::string error;
  std::vector<int> numbers;
  for (int i = 0; i < 3; ++i) {
    auto vin = sonvue_test::opened(backend_->openInput({true, "Sonvue In"}, sink), error);
    ASSERT_NE(vin, nullptr) << error;
    numbers.push_back(portNumber(aconnectList()[backend_->clientId()], "Sonvue In"));
  }
  EXPECT_NE(numbers[0], numbers[1]);
  EXPECT_NE(numbers[1], numbers[2]);
  EXPECT_NE(numbers[0], numbers[2]);
}

TEST(AlsaDeviceNames, ClientAndPortNamesWithTheAddressOnlyWhereNeeded) {
  struct Case {
    std::vector<SequencerPort> ports;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {{{14, 0, "Midi Through", "Midi Through Port-0"}, {24, 0, "Synth", "Synth MIDI 1"}},
       {"Midi Through:Midi Through Port-0", "Synth:Synth MIDI 1"}},
      // Two identical interfaces: only the address tells them apart.
      {{{20, 0, "USB MIDI", "USB MIDI 1"}, {24, 0, "USB MIDI", "USB MIDI 1"}, {28, 2, "Other", "port"}},
       {"USB MIDI:USB MIDI 1 20:0", "USB MIDI:USB MIDI 1 24:0", "Other:port"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> shown;
    for (const auto& d : shownDevices(c.ports)) shown.push_back(d.name);
    EXPECT_EQ(shown, c.shown);
  }
}

}  // namespace
