#include "backends/alsa/alsa_connections.h"

#include "backends/alsa/alsa_receiver_room.h"
#include "backends/alsa/alsa_sentences.h"
#include "ports/port_codes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <utility>

namespace PortkitLib {

namespace {

// How long a send waits for a receiver that takes nothing before it is reported.
constexpr auto kStallLimit = std::chrono::seconds(5);
// The kernel wakes no one when a client's FIFO or a raw MIDI buffer gains room: both are asked
// again (the client pool query, the buffer's /proc file), first after this interval, short
// enough to refill a hardware port's 4 KiB buffer long before a device at USB speed has emptied
// it, and the longer the receiver takes, up to the longest interval: a device at a MIDI cable's
// rate frees a SysEx piece's room in 80 ms, and its full buffer lasts 1.3 s. What the reader
// thread learns meanwhile (a receiver connected or gone, a failure) ends the wait at once.
constexpr auto kRoomPollInterval = std::chrono::milliseconds(1);
constexpr auto kLongestRoomPollInterval = std::chrono::milliseconds(16);
// Cells sent between looks at the subscribers when none of them is a client with a FIFO: a
// client that connects to our port meanwhile is paced from then on.
constexpr int kUnpacedCredit = 256;

}  // namespace

// ---------------------------------------------------------------------------------------------

OrFailure<std::unique_ptr<InputConnection>> AlsaInput::open(std::shared_ptr<AlsaSequencer> seq, const AlsaEndpoint& at,
                                                            const std::string& portName, InputSink& sink) {
  auto c = std::unique_ptr<AlsaInput>(new AlsaInput(seq, at.isVirtual));
  c->port_ = seq->createPort(portName, /*readable=*/false);
  if (c->port_ < 0) return PortFailure{ErrorCode::Notice, alsa_sentences::portNotOpened("input", at.name, c->port_)};
  // Routed before it is subscribed, so that nothing sent after the subscription is missed.
  seq->reader().route(c->port_, sink);
  c->routed_ = true;
  if (at.isVirtual) return std::unique_ptr<InputConnection>(std::move(c));
  c->watch_ = seq->reader().watch(at.client, at.port, c->port_);
  if (c->watch_ < 0) return PortFailure{ErrorCode::Notice, alsa_sentences::tooManyDevices()};
  if (const int err = snd_seq_connect_from(seq->handle(), c->port_, at.client, at.port); err < 0)
    return PortFailure{ErrorCode::Notice, alsa_sentences::notConnected("input", at.name, err)};
  // Watched once subscribed: that opens the device's raw MIDI input.
  const snd_seq_addr_t device{static_cast<unsigned char>(at.client), static_cast<unsigned char>(at.port)};
  if (const auto substream = seq->rawMidiInputOf(device))
    c->lostInKernel_ = std::make_unique<RawMidiInputWatch>(*substream, at.name, sink);
  return std::unique_ptr<InputConnection>(std::move(c));
}

AlsaInput::~AlsaInput() {
  lostInKernel_.reset();  // the sink is not called after this
  if (port_ >= 0) seq_->deletePort(port_);  // its subscriptions go with it
  if (routed_) seq_->reader().unroute(port_);
  seq_->reader().unwatch(watch_);
}

bool AlsaInput::isAlive() { return !seq_->failed() && !seq_->reader().gone(watch_); }

// ---------------------------------------------------------------------------------------------

OrFailure<std::unique_ptr<OutputConnection>> AlsaOutput::open(std::shared_ptr<AlsaSequencer> seq,
                                                              const AlsaEndpoint& at, const std::string& portName) {
  auto c = std::unique_ptr<AlsaOutput>(new AlsaOutput(seq, at));
  if (snd_midi_event_new(16, &c->encoder_) < 0) {
    c->encoder_ = nullptr;
    return PortFailure{ErrorCode::Notice, alsa_sentences::encoderNotMade()};
  }
  c->port_ = seq->createPort(portName, /*readable=*/true);
  if (c->port_ < 0) return PortFailure{ErrorCode::Notice, alsa_sentences::portNotOpened("output", at.name, c->port_)};
  c->room_ = std::make_unique<AlsaSubscriberRoom>(seq, c->port_);
  if (at.isVirtual) return std::unique_ptr<OutputConnection>(std::move(c));
  c->watch_ = seq->reader().watch(at.client, at.port, c->port_);
  if (c->watch_ < 0) return PortFailure{ErrorCode::Notice, alsa_sentences::tooManyDevices()};
  if (const int err = snd_seq_connect_to(seq->handle(), c->port_, at.client, at.port); err < 0)
    return PortFailure{ErrorCode::Notice, alsa_sentences::notConnected("output", at.name, err)};
  return std::unique_ptr<OutputConnection>(std::move(c));
}

AlsaOutput::~AlsaOutput() {
  if (port_ >= 0) seq_->deletePort(port_);
  if (watch_ >= 0) seq_->reader().sync();  // the announcement of our own disconnection is read
  seq_->reader().unwatch(watch_);
  if (encoder_) snd_midi_event_free(encoder_);
}

bool AlsaOutput::isAlive() { return !seq_->failed() && !seq_->reader().gone(watch_); }

MaybeFailure AlsaOutput::send(const unsigned char* data, std::size_t size) {
  if (size == 0) return {};
  if (auto failure = unusable()) return failure;
  if (data[0] == 0xF0) return sendSysEx(data, size);
  snd_midi_event_reset_encode(encoder_);
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  const long used = snd_midi_event_encode(encoder_, data, static_cast<long>(size), &ev);
  if (used < 0 || ev.type == SND_SEQ_EVENT_NONE)
    return PortFailure{ErrorCode::SendFailed, alsa_sentences::noEventFor(data, size)};
  MaybeFailure failure = deliver(ev, {cellsForEvent(0), static_cast<int>(size)});
  MaybeFailure missed = std::exchange(notReachedAll_, std::nullopt);
  return failure ? failure : missed;
}

MaybeFailure AlsaOutput::sendSysEx(const unsigned char* data, std::size_t size) {
  for (std::size_t offset = 0; offset < size; offset += kSysExPiece) {
    const std::size_t piece = std::min(kSysExPiece, size - offset);
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned int>(piece), const_cast<unsigned char*>(data + offset));
    if (MaybeFailure failure = deliver(ev, {cellsForEvent(static_cast<int>(piece)), static_cast<int>(piece)})) {
      if (offset > 0) failure->sentence += alsa_sentences::sysExPartlyOut(offset, size);
      notReachedAll_.reset();  // the failure says more
      return failure;
    }
  }
  return std::exchange(notReachedAll_, std::nullopt);
}

// Each subscriber gets the event addressed to it alone, so that a refusal names one receiver.
// Only a program's own input FIFO is asked again after it refused: its refusal means it took
// nothing. A kernel client that passes events on (Midi Through, say) fails when one of its own
// receivers refused though the others took the event; asking again would hand it to those again.
MaybeFailure AlsaOutput::deliver(snd_seq_event_t& ev, Footprint needs) {
  snd_seq_ev_set_source(&ev, port_);
  snd_seq_ev_set_direct(&ev);
  if (auto failure = waitForRoom(needs)) return failure;
  // Who is subscribed now, as the kernel would deliver to: a list kept between sends would miss
  // a receiver that just connected.
  seq_->subscribersOf(port_, subscribers_, /*withRoom=*/false);
  for (const auto& to : subscribers_) {
    snd_seq_ev_set_dest(&ev, to.address.client, to.address.port);
    if (auto failure = deliverTo(ev)) return failure;
  }
  return {};
}

MaybeFailure AlsaOutput::deliverTo(snd_seq_event_t& ev) {
  const auto deadline = std::chrono::steady_clock::now() + kStallLimit;
  for (;;) {
    const int result = seq_->outputDirect(ev);
    if (result >= 0) return {};
    // A receiver that is going away (a device pulled out): our device, as the port will hear and
    // say itself, or another of our port's receivers, which is no one's loss.
    if (result == -ENOENT || result == -ENODEV) {
      const bool ourDevice = !at_.isVirtual && ev.dest.client == at_.client && ev.dest.port == at_.port;
      return ourDevice ? MaybeFailure(vanished()) : std::nullopt;
    }
    if (result != -EAGAIN && !stillSubscribed(ev.dest)) return {};
    if (result == -EAGAIN && seq_->isKernelClient(ev.dest.client)) {
      // The others still get what follows, a SysEx's further pieces too: noted, not failed.
      if (!notReachedAll_)
        notReachedAll_ = PortFailure{ErrorCode::SendFailed, alsa_sentences::notReachedEveryone(at_.name)};
      return {};
    }
    if (result != -EAGAIN || std::chrono::steady_clock::now() >= deadline)
      return PortFailure{ErrorCode::SendFailed, alsa_sentences::messageRefused(at_.name, result)};
    waitForNews(kRoomPollInterval);
  }
}

void AlsaOutput::waitForNews(std::chrono::milliseconds atMost) {
  AlsaInputReader& reader = seq_->reader();
  const std::uint32_t changes = reader.subscriptionChanges();
  reader.progress().waitFor(
      [&] { return reader.subscriptionChanges() != changes || reader.gone(watch_) || reader.failed(); },
      std::chrono::steady_clock::now() + atMost);
}

bool AlsaOutput::stillSubscribed(const snd_seq_addr_t& to) {
  std::vector<AlsaSequencer::Subscriber> now;
  seq_->subscribersOf(port_, now);
  return std::any_of(now.begin(), now.end(), [&](const AlsaSequencer::Subscriber& s) {
    return s.address.client == to.client && s.address.port == to.port;
  });
}

// Every receiver gets every event, so what is left of the fewest room among them is the credit
// for the next events; the room is looked at again when the credit runs out, and whenever the
// subscriptions changed. Bytes are counted as we send them: a hardware port's driver writes what
// it is given into its buffer during our call.
MaybeFailure AlsaOutput::waitForRoom(Footprint needs) {
  const std::uint32_t changes = seq_->reader().subscriptionChanges();
  if (changes != subscriptionChangesSeen_) {
    subscriptionChangesSeen_ = changes;
    credit_ = {0, 0};
  }
  const auto spend = [&](Footprint room) {
    credit_ = {room.cells - needs.cells, room.bytes - needs.bytes};
    sentBytes_ += static_cast<std::uint64_t>(needs.bytes);
  };
  if (credit_.cells >= needs.cells && credit_.bytes >= needs.bytes) {
    spend(credit_);
    return {};
  }
  // Once a receiver has stalled a send, later sends do not wait again until it takes something:
  // a stuck receiver costs the program one wait, not one per message.
  const auto deadline = std::chrono::steady_clock::now() + (stalled_ ? std::chrono::seconds(0) : kStallLimit);
  for (auto interval = kRoomPollInterval;; interval = std::min(2 * interval, kLongestRoomPollInterval)) {
    const AlsaSubscriberRoom::Room now = room_->look(sentBytes_);
    // Without a paced client the subscribers are still looked at now and then: a client that
    // connects to our port meanwhile is paced from then on.
    const Footprint room{now.cells.value_or(std::max(kUnpacedCredit, needs.cells)),
                         now.bytes.value_or(std::numeric_limits<int>::max())};
    if (room.cells >= needs.cells && room.bytes >= needs.bytes) {
      spend(room);
      stalled_ = false;
      return {};
    }
    if (auto failure = unusable()) return failure;
    if (std::chrono::steady_clock::now() >= deadline) {
      stalled_ = true;
      return PortFailure{ErrorCode::SendFailed,
                         alsa_sentences::tookNothing(at_.name, std::chrono::seconds(kStallLimit).count(),
                                                     room.bytes < needs.bytes)};
    }
    waitForNews(interval);
  }
}

MaybeFailure AlsaOutput::unusable() const {
  if (seq_->failed()) return PortFailure{ErrorCode::MidiSystemFailure, alsa_sentences::sequencerStopped()};
  if (seq_->reader().gone(watch_)) return vanished();
  return {};
}

PortFailure AlsaOutput::vanished() const {
  return {ErrorCode::DeviceVanished, alsa_sentences::outputVanished(at_.name)};
}

}  // namespace PortkitLib
