/*
 * Opens, feeds and closes this client's JACK ports. Opening registers a port, attaches it to the
 * process thread and then connects it; closing detaches it before unregistering. Input reaches its
 * sink straight from the process thread, while output crosses to that thread through a ring of
 * headers and message bytes. The waits for room, for draining and for the first cycle all depend
 * on the server running cycles.
 */
#include "backends/jack/jack_connections.h"

#include <cstring>
#include <utility>

#include "backends/jack/jack_sentences.h"
#include "ports/port_codes.h"

namespace PortkitLib::jack {

namespace {

constexpr std::size_t kOutputRingPortBuffers = 4;

}  // namespace

// The change count is read through session_, as the parameter has been moved from by then. It is
// taken before open() connects, so a device that goes later makes alive() look again.
Endpoint::Endpoint(std::shared_ptr<JackSession> session, std::string device, bool isVirtual)
    : session_(std::move(session)),
      device_(isVirtual ? std::string() : std::move(device)),
      seenChanges_(session_->graphChanges()) {}

bool Endpoint::alive() {
  if (dead_) return false;
  if (!session_->alive()) {
    dead_ = true;
  } else if (!device_.empty() && session_->graphChanges() != seenChanges_) {
    // Noted before the lookup: a change that comes during it leaves the counts different, and the
    // next call looks again.
    seenChanges_ = session_->graphChanges();
    dead_ = !session_->portExists(device_);
  }
  return !dead_;
}

// ---------------------------------------------------------------------------------------------

JackInput::JackInput(std::shared_ptr<JackSession> session, const DeviceRef& device, jack_port_t* port,
                     InputSink& sink)
    : endpoint_(std::move(session), device.name, device.isVirtual),
      port_(port),
      sink_(sink),
      lost_{ErrorCode::InputLost, sentences::inputLostEvents()} {}

OrFailure<std::unique_ptr<InputConnection>> JackInput::open(std::shared_ptr<JackSession> session,
                                                            const DeviceRef& device, const std::string& portName,
                                                            InputSink& sink) {
  if (!device.isVirtual && !session->portExists(device.name)) return deviceNotThere("input", device.name);
  jack_port_t* port = session->registerPort(portName, JackPortIsInput);
  if (!port) return PortFailure{ErrorCode::Notice, sentences::portRefused("input")};
  // From here on an early return destroys the input, which detaches and unregisters the port.
  auto input = std::unique_ptr<JackInput>(new JackInput(session, device, port, sink));
  // The slot refers to lost_ inside this object, so it must be detached before the object goes.
  // Attaching before connecting means the device's first events find a reader.
  input->attached_ = session->attachInput(port, sink, input->lost_);
  if (!input->attached_) return PortFailure{ErrorCode::Notice, sentences::tooManyPorts("input")};
  if (!device.isVirtual && !session->connect(device.name, jack_port_name(port)))
    return PortFailure{ErrorCode::Notice, sentences::notConnected("input", device.name)};
  return std::unique_ptr<InputConnection>(std::move(input));
}

JackInput::~JackInput() {
  // Detaching comes first: a running cycle could otherwise still use the port, the sink or lost_.
  pause();
  endpoint_.session().unregisterPort(port_);
}

// No delivery reaches the sink after this: the process thread has let go of the slot.
void JackInput::pause() {
  // The exchange makes a repeated call do nothing, as when a paused input is destroyed.
  if (std::exchange(attached_, false)) endpoint_.session().detachInput(port_);
}

bool JackInput::resume() {
  // Pausing gave the slot up, so this can fail when no slot is free.
  if (!attached_) attached_ = endpoint_.session().attachInput(port_, sink_, lost_);
  return attached_;
}

// ---------------------------------------------------------------------------------------------

JackOutput::JackOutput(std::shared_ptr<JackSession> session, const DeviceRef& device, jack_port_t* port)
    : endpoint_(session, device.name, device.isVirtual),
      port_(port),
      ring_(kOutputRingPortBuffers * session->portBufferBytes()) {}

OrFailure<std::unique_ptr<OutputConnection>> JackOutput::open(std::shared_ptr<JackSession> session,
                                                              const DeviceRef& device, const std::string& portName) {
  if (!device.isVirtual && !session->portExists(device.name)) return deviceNotThere("output", device.name);
  jack_port_t* port = session->registerPort(portName, JackPortIsOutput);
  if (!port) return PortFailure{ErrorCode::Notice, sentences::portRefused("output")};
  auto output = std::unique_ptr<JackOutput>(new JackOutput(session, device, port));
  // Must precede the wait below: the process thread learns the largest event size only in a cycle
  // that finds an output attached, and refusal() turns down every message while that size is 0.
  output->attached_ = session->attachOutput(port, output->ring_);
  if (!output->attached_) return PortFailure{ErrorCode::Notice, sentences::tooManyPorts("output")};
  if (!device.isVirtual && !session->connect(jack_port_name(port), device.name))
    return PortFailure{ErrorCode::Notice, sentences::notConnected("output", device.name)};
  // The largest message a port buffer takes is learnt from the first cycle with an output.
  if (!session->waitFor([&] { return session->maxEventSize() > 0; }))
    return PortFailure{ErrorCode::Notice, sentences::cycleNotRunning()};
  return std::unique_ptr<OutputConnection>(std::move(output));
}

JackOutput::~JackOutput() {
  // A failure reported here is dropped; a caller who wants it calls finish() first.
  if (!finished_) finish();
  endpoint_.session().unregisterPort(port_);
}

MaybeFailure JackOutput::finish() {
  finished_ = true;
  JackSession& session = endpoint_.session();
  // What was sent goes out before the port does: the ring empties, the cycle that emptied it
  // ends, and the next one lets the clients after us in the graph read that buffer. A ring that
  // never empties (the cycles stopped) is waited for once, and not at all after a send waited.
  if (sentAny_ && !stalled() && session.waitFor([&] { return ring_.readSpace() == 0; })) {
    // If 100 cycles had ended when the ring was seen empty, cycle 101 may be the one still
    // emptying it. Waiting for 102 covers its end and one whole cycle after it.
    const std::uint64_t emptiedBy = session.cycles() + 2;
    session.waitFor([&] { return session.cycles() >= emptiedBy; });
  }
  if (!attached_) return {};
  // The ring has one reader at a time, so the process thread must let go before discardRing()
  // reads.
  session.detachOutput(port_);
  attached_ = false;
  const std::size_t unsent = discardRing();
  // A server that went away is reported by the ports as a failure of the MIDI system.
  if (unsent == 0 || !session.alive()) return {};
  return PortFailure{ErrorCode::SendFailed, sentences::neverLeft(unsent)};
}

std::size_t JackOutput::discardRing() {
  std::size_t messages = 0;
  // Header and bytes are committed together, so a header found here has its whole message behind
  // it. With a 12-byte header, a 3-byte message moves the read position by 15.
  while (ring_.readSpace() >= sizeof(OutputEntryHeader)) {
    OutputEntryHeader entry;
    ring_.peek(&entry, sizeof entry);
    ring_.advance(sizeof entry + entry.size);
    ++messages;
  }
  return messages;
}

// If a wait timed out at cycle count 500, this holds while the count is 500; at 501 a full ring is
// worth waiting for again.
bool JackOutput::stalled() { return stalledAt_ && *stalledAt_ == endpoint_.session().cycles(); }

MaybeFailure JackOutput::send(const unsigned char* data, std::size_t size) { return queue(data, size, {}); }

MaybeFailure JackOutput::sendForwarded(const unsigned char* data, std::size_t size, ArrivalTime arrival) {
  return queue(data, size, entryFor(arrival));
}

// True in the result means the message is settled, whether written, empty or refused. The empty
// result means only that there was no room, and nothing was written.
SentNow JackOutput::trySendNow(const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival) {
  if (size == 0) return {true, {}};
  if (auto failure = refusal(size)) return {true, std::move(failure)};
  const OutputEntryHeader entry = arrival ? entryFor(*arrival) : OutputEntryHeader{};
  if (ring_.writeSpace() < sizeof entry + size) return {};
  write(entry, data, size);
  return {true, {}};
}

OutputEntryHeader JackOutput::entryFor(ArrivalTime arrival) {
  OutputEntryHeader entry;
  // A time stamped by another client has no frame here, and the message then goes out at once. One
  // of ours that arrived at frame 10300, with periods of 256, leaves in the cycle starting at
  // 10496, at offset 10300 + 256 - 10496 = 60.
  if (const auto frame = endpoint_.session().arrivalFrame(arrival)) {
    entry.keepsTime = true;
    entry.arrivalFrame = *frame;
  }
  return entry;
}

MaybeFailure JackOutput::refusal(std::size_t size) {
  JackSession& session = endpoint_.session();
  // Asked before the size, so that a server that is gone is reported as such whatever the message.
  // A size equal to the limit passes.
  if (!session.alive()) return PortFailure{ErrorCode::MidiSystemFailure, sentences::serverStopped()};
  const std::size_t limit = session.maxEventSize();
  if (size > limit) return PortFailure{ErrorCode::MessageTooLarge, sentences::tooLarge(size, limit)};
  return {};
}

MaybeFailure JackOutput::queue(const unsigned char* data, std::size_t size, OutputEntryHeader entry) {
  if (size == 0) return {};
  if (auto failure = refusal(size)) return failure;
  JackSession& session = endpoint_.session();
  // Room is needed for header and bytes together, since an entry is never split between two
  // commits.
  const std::size_t needed = sizeof entry + size;
  // Most messages find room at once: only a full ring waits for the process cycle, and only
  // while the cycles run or until one wait has timed out.
  if (ring_.writeSpace() < needed) {
    if (stalled()) return PortFailure{ErrorCode::SendFailed, sentences::cycleStopped()};
    // A cycle has run since the last timeout, so one more wait is allowed.
    stalledAt_.reset();
    if (!session.waitFor([&] { return ring_.writeSpace() >= needed; })) {
      // The wait also fails when the server goes away, which is a failure of the MIDI system and
      // not of this one message.
      if (!session.alive()) return PortFailure{ErrorCode::MidiSystemFailure, sentences::serverStopped()};
      stalledAt_ = session.cycles();
      return PortFailure{ErrorCode::SendFailed, sentences::cycleStopped()};
    }
  }
  write(entry, data, size);
  return {};
}

// Callers have checked the room; nothing here does. The size is filled in here, so the entries
// they pass carry only the timing.
void JackOutput::write(OutputEntryHeader entry, const unsigned char* data, std::size_t size) {
  entry.size = static_cast<std::uint32_t>(size);
  ring_.write(&entry, sizeof entry);
  ring_.write(data, size);
  // One commit for both writes keeps the process thread from meeting a header without its message.
  ring_.commit();
  // Lets finish() skip its waits on a port that never sent anything.
  sentAny_ = true;
}

}  // namespace PortkitLib::jack
