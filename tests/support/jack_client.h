#pragma once

// What every JACK test tool (the player, the listener, the benchmark probe) does around its own
// process callback: a quiet client with one MIDI port on the running server, stopping on
// SIGINT/SIGTERM or when the server goes away, connections made once active.
// Needs only libjack.

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sonvue_test {

//! Makes SIGINT and SIGTERM ask the tool to stop.
void stopOnSignals();
//! A signal, or the server's going away, asked the tool to stop. Any thread.
bool stopRequested();
//! The server shut one of our clients down: it died or dropped us.
bool serverGone();

void sleepMs(long ms);

//! One JACK client with one MIDI port, on the running server (never starts one), with libjack's
//! own messages silenced. Each failure is printed on stderr as "TOOL: reason".
class JackMidiClient {
 public:
  enum class Direction { In, Out };

  //! Opens the client and registers its port; see ok().
  JackMidiClient(std::string tool, const std::string& clientName, const char* portName, Direction direction);
  //! Closes the client, unless the server went away: closing then can hang.
  ~JackMidiClient();
  JackMidiClient(const JackMidiClient&) = delete;
  JackMidiClient& operator=(const JackMidiClient&) = delete;

  //! The client is open and its port registered.
  bool ok() const { return port_ != nullptr; }
  jack_client_t* client() const { return client_; }
  jack_port_t* port() const { return port_; }
  std::string portName() const { return jack_port_name(port_); }

  //! Runs `process` on JACK's process thread from now on; a server that goes away asks the tool
  //! to stop.
  bool activate(JackProcessCallback process, void* arg);
  //! Connects the port with each of `others`: ours to them for an output, theirs to ours for an
  //! input. A connection that cannot be made is reported and skipped.
  void connect(const std::vector<std::string>& others) const;
  //! The length of one process cycle.
  double periodMs() const;

 private:
  std::string tool_;
  Direction direction_;
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
};

//! Waits until every one of the clients' ports has a connection; false after timeoutMs, or
//! when the tool is asked to stop first.
bool waitForConnections(const std::vector<const JackMidiClient*>& clients, long timeoutMs);

//! Whole MIDI messages from JACK's process thread to the main thread: each with its size ahead
//! of it, in a ring allocated and locked in memory up front. One writer, one reader.
class MidiMessageRing {
 public:
  explicit MidiMessageRing(std::size_t bytes);
  ~MidiMessageRing();
  MidiMessageRing(const MidiMessageRing&) = delete;
  MidiMessageRing& operator=(const MidiMessageRing&) = delete;

  //! Process thread, never allocates or blocks: false (nothing written) when the ring is full.
  bool push(const unsigned char* data, std::uint32_t size);
  //! Main thread: the next whole message into `out`; false when there is none yet.
  bool pop(std::vector<unsigned char>& out);

 private:
  jack_ringbuffer_t* ring_;
};

}  // namespace sonvue_test
