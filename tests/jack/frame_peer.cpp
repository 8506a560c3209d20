// sonvue-test-frame-peer: a JACK client that knows the frame of every MIDI message, for tests of
// when messages leave. Written directly on libjack, and run as a process of its own like the
// player and the listener.
//
//   frame_peer play FILE --out FRAMES [--name NAME]
//       Plays FILE's messages (hex, see midi_hex.h) out of its port "out" once that is connected
//       and a few cycles have passed: the k-th in the (2k)-th cycle, at frame 1 + 97k modulo
//       (period - 1), so that every message has a frame of its own and none is at frame 0, where
//       a message sent without regard to its time lands. Then writes the frame each was written
//       at to FRAMES, one a line.
//   frame_peer record --count N --out FILE [--name NAME]
//       Records the first N messages of at most 3 bytes arriving at its port "in", one a line:
//       "FRAME OFFSET HEX", the frame it arrived at, that frame's place in its period, its bytes.
//
// The process thread never allocates or blocks. Gives up after 60 s.
// Exit: 0 done, 1 usage or setup error, 3 not done in time, 4 the JACK server went away.

#include "tests/support/jack_client.h"
#include "tests/support/midi_hex.h"
#include "tests/support/tool_options.h"

#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using sonvue_test::Bytes;
using sonvue_test::JackMidiClient;

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

struct Player {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  std::vector<Bytes> messages;
  std::vector<jack_nframes_t> sentAt;  // per message, written before `sent` counts it
  std::atomic<bool> go{false};
  std::atomic<std::size_t> sent{0};
  std::size_t cycle = 0;  // process thread only
};

int playProcess(jack_nframes_t frames, void* arg) {
  auto& p = *static_cast<Player*>(arg);
  void* buffer = jack_port_get_buffer(p.port, frames);
  jack_midi_clear_buffer(buffer);
  const std::size_t next = p.sent.load(std::memory_order_relaxed);
  if (!p.go.load(std::memory_order_acquire) || next == p.messages.size()) return 0;
  if (p.cycle++ % 2 != 0) return 0;
  const auto frame = static_cast<jack_nframes_t>(1 + 97 * next % (frames - 1));
  const Bytes& m = p.messages[next];
  if (jack_midi_event_write(buffer, frame, m.data(), m.size()) != 0) return 0;
  p.sentAt[next] = jack_last_frame_time(p.client) + frame;
  p.sent.store(next + 1, std::memory_order_release);
  return 0;
}

struct Recorder {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  // Each message goes through with its frame and offset ahead of its bytes.
  sonvue_test::MidiMessageRing ring{std::size_t{1} << 20};
};

int recordProcess(jack_nframes_t frames, void* arg) {
  auto& r = *static_cast<Recorder*>(arg);
  void* buffer = jack_port_get_buffer(r.port, frames);
  const jack_nframes_t cycleStart = jack_last_frame_time(r.client);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size > 3) continue;
    unsigned char entry[2 * sizeof(jack_nframes_t) + 3];
    const jack_nframes_t frame = cycleStart + ev.time;
    std::memcpy(entry, &frame, sizeof frame);
    std::memcpy(entry + sizeof frame, &ev.time, sizeof ev.time);
    std::memcpy(entry + 2 * sizeof frame, ev.buffer, ev.size);
    r.ring.push(entry, static_cast<std::uint32_t>(2 * sizeof frame + ev.size));
  }
  return 0;
}

bool timedOut(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start > kPatience;
}

int play(const std::string& name, const std::string& script, const std::string& outPath) {
  Player p;
  std::FILE* in = std::fopen(script.c_str(), "r");
  std::string error;
  if (!in || !sonvue_test::readHexFile(in, p.messages, error)) {
    std::fprintf(stderr, "frame_peer: cannot read %s %s\n", script.c_str(), error.c_str());
    if (in) std::fclose(in);
    return 1;
  }
  std::fclose(in);
  p.sentAt.resize(p.messages.size());
  JackMidiClient client("frame_peer", name, "out", JackMidiClient::Direction::Out);
  if (!client.ok()) return 1;
  p.client = client.client();
  p.port = client.port();
  if (!client.activate(playProcess, &p)) return 1;
  const auto start = std::chrono::steady_clock::now();
  if (!sonvue_test::waitForConnections({&client}, 60000)) return sonvue_test::serverGone() ? 4 : 3;
  // JACK tells of a connection before its cycles carry data through it: a few cycles for that.
  sonvue_test::sleepMs(static_cast<long>(4 * client.periodMs()) + 50);
  p.go.store(true, std::memory_order_release);
  while (p.sent.load(std::memory_order_acquire) < p.messages.size()) {
    if (sonvue_test::stopRequested() || timedOut(start)) return sonvue_test::serverGone() ? 4 : 3;
    sonvue_test::sleepMs(2);
  }
  std::FILE* out = std::fopen(outPath.c_str(), "w");
  if (!out) return 1;
  for (const jack_nframes_t frame : p.sentAt) std::fprintf(out, "%u\n", frame);
  std::fclose(out);
  return 0;
}

int record(const std::string& name, long count, const std::string& outPath) {
  Recorder r;
  std::FILE* out = std::fopen(outPath.c_str(), "w");
  if (!out) return 1;
  JackMidiClient client("frame_peer", name, "in", JackMidiClient::Direction::In);
  if (!client.ok()) return 1;
  r.client = client.client();
  r.port = client.port();
  if (!client.activate(recordProcess, &r)) return 1;
  const auto start = std::chrono::steady_clock::now();
  std::vector<unsigned char> entry;
  for (long recorded = 0; recorded < count;) {
    if (!r.ring.pop(entry)) {
      if (sonvue_test::stopRequested() || timedOut(start)) return sonvue_test::serverGone() ? 4 : 3;
      sonvue_test::sleepMs(1);
      continue;
    }
    jack_nframes_t frame = 0, offset = 0;
    std::memcpy(&frame, entry.data(), sizeof frame);
    std::memcpy(&offset, entry.data() + sizeof frame, sizeof offset);
    const std::size_t header = 2 * sizeof frame;
    std::fprintf(out, "%u %u %s\n", frame, offset,
                 sonvue_test::toHexLine(entry.data() + header, entry.size() - header).c_str());
    std::fflush(out);
    ++recorded;
  }
  std::fclose(out);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: frame_peer play FILE --out FRAMES [--name NAME]\n"
                       "       frame_peer record --count N --out FILE [--name NAME]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "frame-peer", outPath;
  std::vector<std::string> operands;
  long count = -1;
  using sonvue_test::ToolOption;
  if (!sonvue_test::readToolOptions(argc, argv,
                                    {ToolOption::text("name", name), ToolOption::text("out", outPath),
                                     ToolOption::count("count", count)},
                                    &operands) ||
      operands.empty() || outPath.empty())
    return usage();
  sonvue_test::stopOnSignals();
  if (operands[0] == "play" && operands.size() == 2) return play(name, operands[1], outPath);
  if (operands[0] == "record" && operands.size() == 1 && count > 0) return record(name, count, outPath);
  return usage();
}
