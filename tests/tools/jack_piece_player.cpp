#include "piece_players.h"

#include "tests/support/jack_client.h"

#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sonvue_test {

namespace {

struct JackPlayback {
  jack_port_t* port = nullptr;
  const Piece* piece = nullptr;
  std::vector<std::uint64_t> frameInRound;  // of each message
  std::uint64_t roundFrames = 0;
  std::atomic<bool> go{false};
  // Touched by the process thread only.
  std::uint64_t now = 0;  // frames played since go
  std::uint64_t roundStart = 0;
  std::size_t next = 0;
};

// JACK's process thread: writes each message due in this cycle at its frame. A message the port
// buffer has no room for goes out at the start of the next cycle, late but in its place.
int process(jack_nframes_t frames, void* arg) {
  auto& p = *static_cast<JackPlayback*>(arg);
  void* buffer = jack_port_get_buffer(p.port, frames);
  jack_midi_clear_buffer(buffer);
  if (!p.go.load(std::memory_order_acquire)) return 0;
  const std::uint64_t end = p.now + frames;
  for (;;) {
    const std::uint64_t due = p.roundStart + p.frameInRound[p.next];
    if (due >= end) break;
    const auto& bytes = p.piece->messages[p.next].bytes;
    const auto offset = static_cast<jack_nframes_t>(due > p.now ? due - p.now : 0);
    if (jack_midi_event_write(buffer, offset, bytes.data(), bytes.size()) != 0) break;
    if (++p.next == p.frameInRound.size()) {
      p.next = 0;
      p.roundStart += p.roundFrames;
    }
  }
  p.now = end;
  return 0;
}

}  // namespace

int playOnJack(const Piece& piece, const std::string& clientName) {
  // Made before the client, so that it outlives the client's process thread, which reads it
  // until the client is closed.
  JackPlayback p;
  sonvue_test::JackMidiClient client("demo-player", clientName, "out", sonvue_test::JackMidiClient::Direction::Out);
  if (!client.ok()) return 1;
  p.port = client.port();
  p.piece = &piece;
  const double framesPerBeat = piece.secondsPerBeat() * jack_get_sample_rate(client.client());
  for (const auto& m : piece.messages) p.frameInRound.push_back(std::llround(m.beat * framesPerBeat));
  p.roundFrames = std::max<std::uint64_t>(1, std::llround(piece.length * framesPerBeat));
  if (!client.activate(process, &p)) return 1;

  while (!sonvue_test::waitForConnections({&client}, 1000))
    if (sonvue_test::stopRequested()) return sonvue_test::serverGone() ? 4 : 0;
  p.go.store(true, std::memory_order_release);
  while (!sonvue_test::stopRequested()) sonvue_test::sleepMs(50);
  return sonvue_test::serverGone() ? 4 : 0;
}

}  // namespace sonvue_test
