/*
 * Ties the program's own sequencer ports to a sink or to an outgoing message stream. A device
 * input is routed, watched and then subscribed, after which the reader thread hands its events to
 * the sink until pause() or destruction. For output, trySendNow() tries a message at once and
 * send() does the rest, resuming one left part-way; both go through the same pacing object. The
 * reader's watches tell isAlive() when a device has gone.
 */
#include "backends/alsa/alsa_connections.h"

#include "backends/alsa/alsa_receiver_room.h"
#include "backends/alsa/alsa_sentences.h"
#include "ports/port_codes.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace PortkitLib::alsa {

// ---------------------------------------------------------------------------------------------

OrFailure<std::unique_ptr<InputConnection>> AlsaInput::open(std::shared_ptr<AlsaSequencer> seq, const AlsaEndpoint& at,
                                                            const std::string& portName, InputSink& sink) {
  // From here on, an early return destroys `c`, and the destructor undoes only the steps recorded
  // in its fields.
  auto c = std::unique_ptr<AlsaInput>(new AlsaInput(seq, at, sink));
  c->port_ = seq->createPort(portName, /*readable=*/false);
  if (c->port_ < 0) return PortFailure{ErrorCode::Notice, sentences::portNotOpened("input", at.name, c->port_)};
  // Routed before it is subscribed, so that nothing sent after the subscription is missed.
  seq->reader().route(c->port_, sink);
  c->routed_ = true;
  if (at.isVirtual) return std::unique_ptr<InputConnection>(std::move(c));
  // Watched before subscribing: if the device leaves in between, its exit finds the watch and
  // marks it gone. In the other order that exit could be missed and isAlive() would stay true.
  c->watch_ = seq->reader().watch(at.client, at.port, c->port_);
  if (c->watch_ < 0) return PortFailure{ErrorCode::Notice, sentences::tooManyDevices()};
  if (const int err = snd_seq_connect_from(seq->handle(), c->port_, at.client, at.port); err < 0)
    return PortFailure{ErrorCode::Notice, sentences::notConnected("input", at.name, err)};
  // Watched once subscribed: that opens the device's raw MIDI input.
  const snd_seq_addr_t device{static_cast<unsigned char>(at.client), static_cast<unsigned char>(at.port)};
  c->rawInput_ = seq->rawMidiInputOf(device);
  c->watchKernelLosses(/*justSubscribed=*/true);
  return std::unique_ptr<InputConnection>(std::move(c));
}

AlsaInput::~AlsaInput() {
  lostInKernel_.reset();  // the sink is not called after this
  if (port_ >= 0) seq_->deletePort(port_);  // its subscriptions go with it
  // Waits for a sink call already under way to end, so the sink may be destroyed afterwards. Once
  // its echo is back, the announcement of our own unsubscription has been read too, before the
  // watch can pass to another connection.
  if (routed_) seq_->reader().unroute(port_);
  seq_->reader().unwatch(watch_);
}

// A virtual input has watch_ -1, for which gone() is false: it lives as long as the sequencer
// does.
bool AlsaInput::isAlive() { return !seq_->failed() && !seq_->reader().gone(watch_); }

void AlsaInput::watchKernelLosses(bool justSubscribed) {
  if (rawInput_) lostInKernel_ = std::make_unique<RawMidiInputWatch>(*rawInput_, deviceName_, sink_, justSubscribed);
}

void AlsaInput::pause() {
  lostInKernel_.reset();
  // Clearing the flag here keeps a second pause(), or the destructor, from unrouting again.
  if (std::exchange(routed_, false)) seq_->reader().unroute(port_);
}

// Events the port received while paused may still wait in the kernel's FIFO for us: the echo
// comes back after them, and they find no route.
bool AlsaInput::resume() {
  if (routed_) return true;
  // On failure the input stays paused and unrouted, so resume() can be called again.
  if (!seq_->reader().sync()) return false;
  seq_->reader().route(port_, sink_);
  routed_ = true;
  watchKernelLosses(/*justSubscribed=*/false);
  return true;
}

// ---------------------------------------------------------------------------------------------

OrFailure<std::unique_ptr<OutputConnection>> AlsaOutput::open(std::shared_ptr<AlsaSequencer> seq,
                                                              const AlsaEndpoint& at, const std::string& portName) {
  auto c = std::unique_ptr<AlsaOutput>(new AlsaOutput(seq, at));
  // 16 bytes are enough for the encoder, as a SysEx never passes through it.
  if (snd_midi_event_new(16, &c->encoder_) < 0) {
    c->encoder_ = nullptr;
    return PortFailure{ErrorCode::Notice, sentences::encoderNotMade()};
  }
  c->port_ = seq->createPort(portName, /*readable=*/true);
  if (c->port_ < 0) return PortFailure{ErrorCode::Notice, sentences::portNotOpened("output", at.name, c->port_)};
  if (!at.isVirtual) {
    c->watch_ = seq->reader().watch(at.client, at.port, c->port_);
    if (c->watch_ < 0) return PortFailure{ErrorCode::Notice, sentences::tooManyDevices()};
    if (const int err = snd_seq_connect_to(seq->handle(), c->port_, at.client, at.port); err < 0)
      return PortFailure{ErrorCode::Notice, sentences::notConnected("output", at.name, err)};
  }
  // A virtual output's client and port of -1 become 255 here, which is no picked device; isVirtual
  // is passed along to tell the cases apart.
  const snd_seq_addr_t device{static_cast<unsigned char>(at.client), static_cast<unsigned char>(at.port)};
  c->pacing_ = std::make_unique<AlsaOutputPacing>(seq, c->port_, at.name, at.isVirtual, device, c->watch_);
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
  // Taken before any return, because taking it also clears it: an empty or failing message must
  // not leave it behind.
  const AlsaOutputPacing::ResumeAt from = takeResumePoint(data, size);
  if (size == 0) return {};
  if (auto failure = pacing_->unusable()) return failure;
  if (data[0] == 0xF0) return sendSysEx(data, size, from);
  snd_seq_event_t ev;
  if (auto failure = encode(data, size, ev)) return failure;
  MaybeFailure failure = pacing_->send(ev, {cellsForEvent(0), static_cast<int>(size)}, from);
  // Taken even when send() failed; only one report can be returned, and the failure goes first.
  MaybeFailure missed = pacing_->takeNotReachedAll();
  return failure ? failure : missed;
}

// When `done` is set the message is finished with, whether sent, empty or failed; otherwise it is
// left for send(). A SysEx of 256 bytes can go out here, one of 257 cannot.
SentNow AlsaOutput::trySendNow(const unsigned char* data, std::size_t size, std::optional<ArrivalTime>) {
  if (size == 0) return {true, {}};
  // A SysEx of several pieces is paced piece by piece: the output thread's work.
  if (data[0] == 0xF0 && size > kSysExPiece) return {};
  if (auto failure = pacing_->unusable()) return {true, std::move(failure)};
  snd_seq_event_t ev;
  AlsaOutputPacing::Footprint needs{cellsForEvent(0), static_cast<int>(size)};
  if (data[0] == 0xF0) {
    setSysExPiece(ev, data, size);
    needs.cells = cellsForEvent(static_cast<int>(size));
  } else if (auto failure = encode(data, size, ev)) {
    return {true, std::move(failure)};
  }
  AlsaOutputPacing::ResumeAt leftAt;
  SentNow sent = pacing_->trySendNow(ev, needs, leftAt);
  // The bytes are copied so that takeResumePoint() can compare them with what send() is given:
  // only the same message may skip receivers that already have it.
  if (leftAt) partWay_ = PartWay{std::string(reinterpret_cast<const char*>(data), size), *leftAt};
  // While the message is unfinished the note is left alone; send() takes it when it completes the
  // message.
  if (sent.done) {
    MaybeFailure missed = pacing_->takeNotReachedAll();
    if (!sent.failure) sent.failure = std::move(missed);
  }
  return sent;
}

AlsaOutputPacing::ResumeAt AlsaOutput::takeResumePoint(const unsigned char* data, std::size_t size) {
  const auto partWay = std::exchange(partWay_, std::nullopt);
  if (!partWay || partWay->message != std::string_view(reinterpret_cast<const char*>(data), size)) return {};
  return partWay->receiver;
}

MaybeFailure AlsaOutput::encode(const unsigned char* data, std::size_t size, snd_seq_event_t& ev) {
  // Bytes left by an earlier incomplete message would otherwise be joined to this one.
  snd_midi_event_reset_encode(encoder_);
  snd_seq_ev_clear(&ev);
  const long used = snd_midi_event_encode(encoder_, data, static_cast<long>(size), &ev);
  // An incomplete message is no encoder error: 90 3C without its velocity is consumed but leaves
  // the type at NONE.
  if (used < 0 || ev.type == SND_SEQ_EVENT_NONE)
    return PortFailure{ErrorCode::SendFailed, sentences::noEventFor(data, size)};
  return {};
}

// The event only points at `data`, so the bytes must stay in place until it has been sent.
void AlsaOutput::setSysExPiece(snd_seq_event_t& ev, const unsigned char* data, std::size_t size) {
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_sysex(&ev, static_cast<unsigned int>(size), const_cast<unsigned char*>(data));
}

// Only a SysEx of one piece can have been left part-way: `from` is for the first piece.
MaybeFailure AlsaOutput::sendSysEx(const unsigned char* data, std::size_t size, AlsaOutputPacing::ResumeAt from) {
  // A SysEx of 600 bytes goes out as 256, 256 and 88. If the third piece fails, `offset` is 512,
  // which is just the number of bytes already out.
  for (std::size_t offset = 0; offset < size; offset += kSysExPiece) {
    const std::size_t piece = std::min(kSysExPiece, size - offset);
    snd_seq_event_t ev;
    setSysExPiece(ev, data + offset, piece);
    // The cells depend on the piece's length because its bytes travel as variable-length data;
    // other messages fit in the event itself and ask for cellsForEvent(0).
    const AlsaOutputPacing::Footprint needs{cellsForEvent(static_cast<int>(piece)), static_cast<int>(piece)};
    if (MaybeFailure failure = pacing_->send(ev, needs, std::exchange(from, std::nullopt))) {
      if (offset > 0) failure->sentence += sentences::sysExPartlyOut(offset, size);
      pacing_->takeNotReachedAll();  // the failure says more
      return failure;
    }
  }
  return pacing_->takeNotReachedAll();
}

}  // namespace PortkitLib::alsa
