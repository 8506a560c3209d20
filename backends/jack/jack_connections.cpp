#include "backends/jack/jack_connections.h"

#include <cstring>

#include "ports/port_codes.h"

namespace PortkitLib::jack {

namespace {

constexpr int code(ErrorCode c) { return static_cast<int>(c); }
constexpr std::size_t kOutputRingPortBuffers = 4;

const char* const kServerStopped = "The JACK server has stopped.";
const char* const kCycleStopped = "JACK did not take the message: its processing cycle is not running.";

}  // namespace

Endpoint::Endpoint(std::shared_ptr<JackSession> session, std::string device, bool isVirtual)
    : session_(std::move(session)),
      device_(isVirtual ? std::string() : std::move(device)),
      seenChanges_(session_->graphChanges()) {}

bool Endpoint::alive() {
  if (dead_) return false;
  if (!session_->alive()) {
    dead_ = true;
  } else if (!device_.empty() && session_->graphChanges() != seenChanges_) {
    seenChanges_ = session_->graphChanges();
    dead_ = !session_->portExists(device_);
  }
  return !dead_;
}

// ---------------------------------------------------------------------------------------------

JackInput::JackInput(std::shared_ptr<JackSession> session, const DeviceRef& device, jack_port_t* port)
    : endpoint_(std::move(session), device.name, device.isVirtual), port_(port) {}

std::unique_ptr<JackInput> JackInput::open(std::shared_ptr<JackSession> session, const DeviceRef& device,
                                           const std::string& portName, InputSink& sink, std::string& error) {
  if (!device.isVirtual && !session->portExists(device.name)) {
    error = "The MIDI input \"" + device.name + "\" is not there (any more).";
    return nullptr;
  }
  jack_port_t* port = session->registerPort(portName, JackPortIsInput);
  if (!port) {
    error = "JACK refused the program a new input port.";
    return nullptr;
  }
  auto input = std::unique_ptr<JackInput>(new JackInput(session, device, port));
  input->attached_ = session->attachInput(port, sink, input->lostText_);
  if (!input->attached_) {
    error = "The program has too many MIDI inputs open.";
    return nullptr;
  }
  if (!device.isVirtual && !session->connect(device.name, jack_port_name(port))) {
    error = "The MIDI input \"" + device.name + "\" could not be connected.";
    return nullptr;
  }
  return input;
}

JackInput::~JackInput() {
  // No delivery reaches the sink after this: the process thread has let go of the slot.
  if (attached_) endpoint_.session().detachInput(port_);
  endpoint_.session().unregisterPort(port_);
}

// ---------------------------------------------------------------------------------------------

JackOutput::JackOutput(std::shared_ptr<JackSession> session, const DeviceRef& device, jack_port_t* port)
    : endpoint_(session, device.name, device.isVirtual),
      port_(port),
      ring_(kOutputRingPortBuffers * session->portBufferBytes()) {}

std::unique_ptr<JackOutput> JackOutput::open(std::shared_ptr<JackSession> session, const DeviceRef& device,
                                             const std::string& portName, std::string& error) {
  if (!device.isVirtual && !session->portExists(device.name)) {
    error = "The MIDI output \"" + device.name + "\" is not there (any more).";
    return nullptr;
  }
  jack_port_t* port = session->registerPort(portName, JackPortIsOutput);
  if (!port) {
    error = "JACK refused the program a new output port.";
    return nullptr;
  }
  auto output = std::unique_ptr<JackOutput>(new JackOutput(session, device, port));
  output->attached_ = session->attachOutput(port, output->ring_);
  if (!output->attached_) {
    error = "The program has too many MIDI outputs open.";
    return nullptr;
  }
  if (!device.isVirtual && !session->connect(jack_port_name(port), device.name)) {
    error = "The MIDI output \"" + device.name + "\" could not be connected.";
    return nullptr;
  }
  // The largest message a port buffer takes is learnt from the first cycle with an output.
  if (!session->waitFor([&] { return session->maxEventSize() > 0; })) {
    error = "JACK's processing cycle is not running.";
    return nullptr;
  }
  return output;
}

JackOutput::~JackOutput() {
  if (!finished_) finish();
  endpoint_.session().unregisterPort(port_);
}

SendResult JackOutput::finish() {
  finished_ = true;
  JackSession& session = endpoint_.session();
  // What was sent goes out before the port does: the ring empties, the cycle that emptied it
  // ends, and the next one lets the clients after us in the graph read that buffer. A ring that
  // never empties (the cycles stopped) is waited for once, and not at all after a send waited.
  if (sentAny_ && !stalled() && session.waitFor([&] { return ring_.readSpace() == 0; })) {
    const std::uint64_t emptiedBy = session.cycles() + 2;
    session.waitFor([&] { return session.cycles() >= emptiedBy; });
  }
  if (!attached_) return {};
  session.detachOutput(port_);
  attached_ = false;
  const std::size_t unsent = discardRing();
  // A server that went away is reported by the ports as a failure of the MIDI system.
  if (unsent == 0 || !session.alive()) return {};
  return {false, code(ErrorCode::SendFailed),
          "JACK's processing cycle stopped while the output closed: " + std::to_string(unsent) +
              (unsent == 1 ? " message" : " messages") + " given to the output never left."};
}

std::size_t JackOutput::discardRing() {
  std::size_t messages = 0;
  while (ring_.readSpace() >= sizeof(OutputEntryHeader)) {
    OutputEntryHeader entry;
    ring_.peek(&entry, sizeof entry);
    ring_.advance(sizeof entry + entry.size);
    ++messages;
  }
  return messages;
}

bool JackOutput::stalled() { return stalledAt_ && *stalledAt_ == endpoint_.session().cycles(); }

SendResult JackOutput::send(const unsigned char* data, std::size_t size) { return queue(data, size, {}); }

SendResult JackOutput::sendForwarded(const unsigned char* data, std::size_t size, ArrivalTime arrival) {
  OutputEntryHeader entry;
  if (const auto frame = endpoint_.session().arrivalFrame(arrival)) {
    entry.keepsTime = true;
    entry.arrivalFrame = *frame;
  }
  return queue(data, size, entry);
}

SendResult JackOutput::queue(const unsigned char* data, std::size_t size, OutputEntryHeader entry) {
  if (size == 0) return {};
  JackSession& session = endpoint_.session();
  if (!session.alive()) return {false, code(ErrorCode::MidiSystemFailure), kServerStopped};
  const std::size_t limit = session.maxEventSize();
  if (size > limit)
    return {false, code(ErrorCode::MessageTooLarge),
            "A message of " + std::to_string(size) + " bytes is longer than the " + std::to_string(limit) +
                " bytes JACK can carry in one piece; it was not sent."};
  const std::size_t needed = sizeof entry + size;
  // Most messages find room at once: only a full ring waits for the process cycle, and only
  // while the cycles run or until one wait has timed out.
  if (ring_.writeSpace() < needed) {
    if (stalled()) return {false, code(ErrorCode::SendFailed), kCycleStopped};
    stalledAt_.reset();
    if (!session.waitFor([&] { return ring_.writeSpace() >= needed; })) {
      if (!session.alive()) return {false, code(ErrorCode::MidiSystemFailure), kServerStopped};
      stalledAt_ = session.cycles();
      return {false, code(ErrorCode::SendFailed), kCycleStopped};
    }
  }
  entry.size = static_cast<std::uint32_t>(size);
  ring_.write(&entry, sizeof entry);
  ring_.write(data, size);
  ring_.commit();
  sentAny_ = true;
  return {};
}

}  // namespace PortkitLib::jack
