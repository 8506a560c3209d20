#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backends/jack/jack_session.h"
#include "ports/midi_backend.h"
#include "ports/spsc_byte_ring.h"

namespace PortkitLib::jack {

//! What an open port is connected to: another client's port, or nothing (our virtual port).
//! Tells whether it is still there, looking again only after JACK reported a change. UI thread.
class Endpoint {
 public:
  Endpoint(std::shared_ptr<JackSession> session, std::string device, bool isVirtual);
  //! Once dead, dead for good: a device of the same name that comes back is a new device.
  bool alive();
  JackSession& session() { return *session_; }

 private:
  std::shared_ptr<JackSession> session_;
  std::string device_;  // full port name; empty for a virtual port
  std::uint64_t seenChanges_;
  bool dead_ = false;
};

//! One of our input ports: the virtual input, or a port connected from a device. Paused, the port
//! stays registered with its connections, but out of the process thread's sight: what arrives
//! meanwhile is never read, and once resumed the sink gets what cycles that begin after that
//! bring.
class JackInput final : public InputConnection {
 public:
  //! Why not, when the port cannot be made or connected.
  static OrFailure<std::unique_ptr<InputConnection>> open(std::shared_ptr<JackSession> session,
                                                          const DeviceRef& device, const std::string& portName,
                                                          InputSink& sink);
  ~JackInput() override;
  bool isAlive() override { return endpoint_.alive(); }
  void pause() override;
  bool resume() override;

 private:
  JackInput(std::shared_ptr<JackSession> session, const DeviceRef& device, jack_port_t* port, InputSink& sink);

  Endpoint endpoint_;
  jack_port_t* port_;
  InputSink& sink_;
  bool attached_ = false;
  //! What the process thread reports when JACK lost events for this port.
  const PortFailure lost_;
};

//! One of our output ports. send() puts whole messages into a ring the process thread empties
//! into the port buffer, as much as fits each cycle, in order; a message forwarded from one of
//! our inputs (sendForwarded) leaves one period after it arrived, at the same frame of its period.
//! A full ring is waited for; once such a wait has timed out (the server's cycles stopped), sends
//! that find it full fail at once until the server has run a cycle again, and finish() does not
//! wait for it either: a stopped server costs one wait, not one per message.
//! Opened on the UI thread; send(), sendForwarded(), finish() and the destructor run on the
//! port's output thread, isAlive() and trySendNow() (never at the same time as the output
//! thread's calls) on the UI thread. The endpoint is the UI thread's alone: the others use only
//! the session.
class JackOutput final : public OutputConnection {
 public:
  static OrFailure<std::unique_ptr<OutputConnection>> open(std::shared_ptr<JackSession> session,
                                                           const DeviceRef& device, const std::string& portName);
  ~JackOutput() override;
  MaybeFailure finish() override;
  MaybeFailure send(const unsigned char* data, std::size_t size) override;
  MaybeFailure sendForwarded(const unsigned char* data, std::size_t size, ArrivalTime arrival) override;
  //! Writes the message into the ring when it has room; a full ring is left to send().
  SentNow trySendNow(const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival) override;
  bool isAlive() override { return endpoint_.alive(); }

 private:
  JackOutput(std::shared_ptr<JackSession> session, const DeviceRef& device, jack_port_t* port);
  MaybeFailure queue(const unsigned char* data, std::size_t size, OutputEntryHeader entry);
  //! How a forwarded message keeps its place in time, where the session can tell its frame.
  OutputEntryHeader entryFor(ArrivalTime arrival);
  //! Why no message of this size can be sent at all, if so.
  MaybeFailure refusal(std::size_t size);
  //! Puts one message into the ring, which has room for it.
  void write(OutputEntryHeader entry, const unsigned char* data, std::size_t size);
  //! Empties the ring once the process thread has let go of it; how many messages it held.
  std::size_t discardRing();
  //! A wait for room timed out and the server has run no cycle since.
  bool stalled();

  Endpoint endpoint_;
  jack_port_t* port_;
  bool attached_ = false;
  bool sentAny_ = false;
  bool finished_ = false;
  //! The cycle count when a wait for room last timed out: stalled() while it stands.
  std::optional<std::uint64_t> stalledAt_;
  //! Four full port buffers: a sender waits only when JACK cannot keep up for several cycles.
  SpscByteRing ring_;
};

}  // namespace PortkitLib::jack
