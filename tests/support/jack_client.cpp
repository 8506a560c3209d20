/*
 * Gives a command-line test tool its JACK MIDI client and carries messages from the process
 * callback to the main thread. Signals and the server's shutdown callback only set atomic flags,
 * which the tool and waitForConnections poll. A client is constructed, checked with ok(),
 * activated and only then connected, because JACK refuses to connect ports of an inactive client.
 * The ring holds each message as a four-byte size followed by its bytes.
 */
#include "tests/support/jack_client.h"


#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace sonvue_test {

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_serverGone{false};

void onSignal(int) { g_stop = true; }

void onShutdown(void*) {
  // Set before g_stop, so a thread that sees the stop request caused here also sees that the
  // server is gone.
  g_serverGone = true;
  g_stop = true;
}

void silent(const char*) {}

}  // namespace

void stopOnSignals() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}

bool stopRequested() { return g_stop; }
bool serverGone() { return g_serverGone; }

void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

JackMidiClient::JackMidiClient(std::string tool, const std::string& clientName, const char* portName,
                               Direction direction)
    : tool_(std::move(tool)), direction_(direction) {
  jack_set_error_function(silent);
  jack_set_info_function(silent);
  jack_status_t status{};
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!client_) {
    std::fprintf(stderr, "%s: no JACK server (status 0x%x)\n", tool_.c_str(), static_cast<unsigned>(status));
    // port_ is still null here, so ok() reports this failure and a failed port registration alike.
    return;
  }
  port_ = jack_port_register(client_, portName, JACK_DEFAULT_MIDI_TYPE,
                             direction == Direction::In ? JackPortIsInput : JackPortIsOutput, 0);
  if (!port_) std::fprintf(stderr, "%s: cannot register port %s\n", tool_.c_str(), portName);
}

JackMidiClient::~JackMidiClient() {
  if (client_ && !serverGone()) jack_client_close(client_);
}

bool JackMidiClient::activate(JackProcessCallback process, void* arg) {
  // Both callbacks go in before jack_activate, as JACK does not accept them on an active client.
  jack_on_shutdown(client_, onShutdown, nullptr);
  jack_set_process_callback(client_, process, arg);
  if (jack_activate(client_) == 0) return true;
  std::fprintf(stderr, "%s: cannot activate\n", tool_.c_str());
  return false;
}

void JackMidiClient::connect(const std::vector<std::string>& others) const {
  const std::string own = portName();
  for (const auto& other : others) {
    const bool out = direction_ == Direction::Out;
    // jack_connect takes the source port first, hence the swap by direction. A connection that
    // already exists also returns nonzero and is printed.
    if (jack_connect(client_, out ? own.c_str() : other.c_str(), out ? other.c_str() : own.c_str()) != 0)
      std::fprintf(stderr, "%s: cannot connect %s %s\n", tool_.c_str(), out ? "to" : "from", other.c_str());
  }
}

double JackMidiClient::periodMs() const {
  // With 4096 frames at 48000 Hz this is about 85.3 ms.
  return 1000.0 * jack_get_buffer_size(client_) / jack_get_sample_rate(client_);
}

bool waitForConnections(const std::vector<const JackMidiClient*>& clients, long timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto allConnected = [&] {
    for (const auto* c : clients)
      if (jack_port_connected(c->port()) == 0) return false;
    return true;
  };
  // Connections are checked before the deadline, so ports already connected succeed even with a
  // timeout of 0, as does an empty list.
  while (!allConnected()) {
    if (stopRequested() || std::chrono::steady_clock::now() >= deadline) return false;
    sleepMs(2);
  }
  return true;
}

MidiMessageRing::MidiMessageRing(std::size_t bytes) : ring_(jack_ringbuffer_create(bytes)) {
  jack_ringbuffer_mlock(ring_);
}

MidiMessageRing::~MidiMessageRing() { jack_ringbuffer_free(ring_); }

bool MidiMessageRing::push(const unsigned char* data, std::uint32_t size) {
  // Room for size and bytes is checked together: a 3-byte message needs 7 free bytes, and with 6
  // nothing is written.
  if (jack_ringbuffer_write_space(ring_) < sizeof size + size) return false;
  jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&size), sizeof size);
  jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(data), size);
  return true;
}

bool MidiMessageRing::pop(std::vector<unsigned char>& out) {
  std::uint32_t size = 0;
  if (jack_ringbuffer_read_space(ring_) < sizeof size) return false;
  // Peeks because push writes in two steps: if only the size has arrived, it must stay in the ring
  // for the next call.
  jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&size), sizeof size);
  if (jack_ringbuffer_read_space(ring_) < sizeof size + size) return false;
  jack_ringbuffer_read_advance(ring_, sizeof size);
  out.resize(size);
  jack_ringbuffer_read(ring_, reinterpret_cast<char*>(out.data()), size);
  return true;
}

}  // namespace sonvue_test
