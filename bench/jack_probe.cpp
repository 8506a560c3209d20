// sonvue-bench-probe: sends numbered MIDI messages from one JACK client and receives them at
// another, and reports loss, reordering and latency of whatever path connects the two.
//
//   jack_probe [options]
//     --rate N            messages per second (default 100)
//     --count N           messages to send (default 1000)
//     --to PORT           connect the sender's out -> PORT (repeatable)
//     --from PORT         connect PORT -> the receiver's in (repeatable)
//     --direct            connect the sender straight to the receiver (the floor)
//     --spread            write each message at its own place inside its period (the k-th at
//                         frame 97k modulo the period, so every frame of a period gets one in turn)
//                         instead of at frame 0; at most one message per period
//     --loop              one client holds both ports: what it sends through the path comes back
//                         to it, as when one program both feeds and records the path
//     --wait-connected MS wait until both ports are connected before sending (default 20000)
//     --drain MS          after the last send, wait at most this long for the rest (default 2000)
//     --latencies FILE    write each received message's latency in ms, one per line
//
// Every message is a pitch bend whose channel and 14 data bits carry its number (mod 2^18), so
// it passes any filter of a MIDI pass-through unchanged. A message is due in the cycle where its
// time falls (rate-spaced from the first cycle), at frame 0 of it or, with --spread, at its own
// frame; latency is measured in frames from that frame to the frame where it arrived. A direct
// connection delivers at the same frame: 0.
//
// Prints one line "sent=N received=N lost=N reordered=N p1_ms=X p50_ms=X p99_ms=X max_ms=X
// spread_ms=X period_ms=X period_frames=N" (spread = p99 - p1).
// Exit: 0 nothing lost or reordered, 2 something was, 1 setup error, 3 no connection in time.

#include "tests/support/jack_client.h"
#include "tests/support/tool_options.h"

#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using sonvue_test::JackMidiClient;

namespace {

constexpr std::uint32_t kNumberBits = 18;
constexpr std::uint32_t kNumberMask = (1u << kNumberBits) - 1;
//! Odd, so that it steps through every frame of a period whose length is a power of two.
constexpr std::uint64_t kOffsetStep = 97;

struct Probe {
  jack_client_t* sender = nullptr;
  jack_client_t* receiver = nullptr;
  jack_port_t* out = nullptr;
  jack_port_t* in = nullptr;
  double rate = 100;
  std::uint64_t count = 1000;
  bool spread = false;
  jack_nframes_t sampleRate = 48000;
  jack_nframes_t frames = 256;

  // Sender (its process thread): the frame where sending began and the next message to send.
  std::atomic<bool> go{false};
  bool started = false;
  jack_nframes_t firstFrame = 0;
  std::uint64_t next = 0;
  std::atomic<std::uint64_t> sent{0};
  std::vector<jack_nframes_t> dueFrame;  // per message, written before it is sent

  // Receiver (its process thread).
  std::uint64_t expected = 0;  // number of the next message in order
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> reordered{0};
  std::vector<std::int32_t> latencyFrames;  // per received message, in arrival order
};

// Frame (relative to the first cycle's start) at which message i falls due: the start of the
// cycle where its rate-spaced time falls, or with --spread its own frame inside that cycle.
std::uint64_t dueOffset(const Probe& p, std::uint64_t i) {
  const auto onRate = static_cast<std::uint64_t>(std::floor(static_cast<double>(i) * p.sampleRate / p.rate));
  return onRate - onRate % p.frames + (p.spread ? i * kOffsetStep % p.frames : 0);
}

void sendCycle(Probe& p, jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(p.out, frames);
  jack_midi_clear_buffer(buffer);
  if (!p.go.load(std::memory_order_acquire)) return;
  const jack_nframes_t cycleStart = jack_last_frame_time(p.sender);
  if (!p.started) {
    p.started = true;
    p.firstFrame = cycleStart;
  }
  const std::uint64_t sinceFirst = static_cast<jack_nframes_t>(cycleStart - p.firstFrame);
  jack_nframes_t earliest = 0;  // events go into a buffer in time order
  while (p.next < p.count && dueOffset(p, p.next) < sinceFirst + frames) {
    const std::uint64_t due = dueOffset(p, p.next);
    // One that could not go in its own cycle (a full buffer, a missed cycle) goes as early as it can.
    const auto offset = std::max(earliest, static_cast<jack_nframes_t>(due > sinceFirst ? due - sinceFirst : 0));
    const std::uint32_t n = static_cast<std::uint32_t>(p.next) & kNumberMask;
    const unsigned char m[3] = {static_cast<unsigned char>(0xE0 | (n >> 14)),
                                static_cast<unsigned char>(n & 0x7F),
                                static_cast<unsigned char>((n >> 7) & 0x7F)};
    if (jack_midi_event_write(buffer, offset, m, sizeof m) != 0) break;  // full: the rest goes late
    earliest = offset;
    p.dueFrame[p.next] = p.firstFrame + static_cast<jack_nframes_t>(due);
    ++p.next;
    p.sent.store(p.next, std::memory_order_release);
  }
}

void receiveCycle(Probe& p, jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(p.in, frames);
  const jack_nframes_t cycleStart = jack_last_frame_time(p.receiver);
  const std::uint32_t events = jack_midi_get_event_count(buffer);
  for (std::uint32_t e = 0; e < events; ++e) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, buffer, e) != 0 || ev.size != 3 || (ev.buffer[0] & 0xF0) != 0xE0) continue;
    const std::uint32_t n = (ev.buffer[0] & 0x0Fu) << 14 | ev.buffer[2] << 7 | ev.buffer[1];
    // Rebuild the full number from its low 18 bits, next to the one expected. Anything behind
    // the expected one (a repeat, or one overtaken by a later message) counts as reordered; a gap
    // ahead of it is loss, seen in the final count.
    const std::uint32_t ahead = (n - static_cast<std::uint32_t>(p.expected)) & kNumberMask;
    const std::uint64_t number = p.expected + ahead;
    const std::uint64_t got = p.received.load(std::memory_order_relaxed);
    if (ahead > kNumberMask / 2 || number >= p.sent.load(std::memory_order_acquire) || got >= p.count) {
      p.reordered.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    p.expected = number + 1;
    p.latencyFrames[got] = static_cast<std::int32_t>(cycleStart + ev.time - p.dueFrame[number]);
    p.received.store(got + 1, std::memory_order_release);
  }
}

int sendProcess(jack_nframes_t frames, void* arg) {
  sendCycle(*static_cast<Probe*>(arg), frames);
  return 0;
}

int receiveProcess(jack_nframes_t frames, void* arg) {
  receiveCycle(*static_cast<Probe*>(arg), frames);
  return 0;
}

int loopProcess(jack_nframes_t frames, void* arg) {
  receiveCycle(*static_cast<Probe*>(arg), frames);
  sendCycle(*static_cast<Probe*>(arg), frames);
  return 0;
}

double percentile(const std::vector<std::int32_t>& sorted, double q) {
  if (sorted.empty()) return NAN;
  const std::size_t i = static_cast<std::size_t>(std::max(1.0, std::ceil(q * static_cast<double>(sorted.size())))) - 1;
  return static_cast<double>(sorted[std::min(i, sorted.size() - 1)]);
}

bool connected(jack_port_t* port) { return jack_port_connected(port) > 0; }

int usage() {
  std::fprintf(stderr, "usage: jack_probe [--rate N] [--count N] [--to PORT]... [--from PORT]... [--direct]\n"
                       "                  [--spread] [--loop] [--wait-connected MS] [--drain MS] [--latencies FILE]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Probe p;
  std::vector<std::string> to, from;
  bool direct = false, loop = false;
  long count = static_cast<long>(p.count), waitConnectedMs = 20000, drainMs = 2000;
  std::string latenciesPath;
  using sonvue_test::ToolOption;
  if (!sonvue_test::readToolOptions(
          argc, argv,
          {ToolOption::positive("rate", p.rate), ToolOption::count("count", count), ToolOption::texts("to", to),
           ToolOption::texts("from", from), ToolOption::flag("direct", direct), ToolOption::flag("spread", p.spread),
           ToolOption::flag("loop", loop), ToolOption::count("wait-connected", waitConnectedMs),
           ToolOption::count("drain", drainMs), ToolOption::text("latencies", latenciesPath)}) ||
      count == 0)
    return usage();
  p.count = static_cast<std::uint64_t>(count);
  p.dueFrame.resize(p.count);
  p.latencyFrames.resize(p.count);

  sonvue_test::stopOnSignals();
  // In a loop the sender's client also receives, on a second port of its own.
  JackMidiClient sender("jack_probe", loop ? "sonvue-probe" : "sonvue-probe-send", "out", JackMidiClient::Direction::Out);
  std::optional<JackMidiClient> receiver;
  if (!loop) receiver.emplace("jack_probe", "sonvue-probe-recv", "in", JackMidiClient::Direction::In);
  if (!sender.ok() || (receiver && !receiver->ok())) return 1;
  p.sender = sender.client();
  p.receiver = receiver ? receiver->client() : p.sender;
  p.out = sender.port();
  p.in = receiver ? receiver->port()
                  : jack_port_register(p.sender, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!p.in) return 1;
  p.sampleRate = jack_get_sample_rate(p.sender);
  p.frames = jack_get_buffer_size(p.sender);
  if (p.spread && p.rate * p.frames > p.sampleRate) {
    std::fprintf(stderr, "jack_probe: --spread sends at most one message a period: %.1f per second here\n",
                 static_cast<double>(p.sampleRate) / p.frames);
    return 1;
  }
  if (loop ? !sender.activate(loopProcess, &p)
           : !receiver->activate(receiveProcess, &p) || !sender.activate(sendProcess, &p))
    return 1;

  const std::string inName = jack_port_name(p.in);
  if (direct) sender.connect({inName});
  sender.connect(to);
  for (const auto& source : from)
    if (jack_connect(p.receiver, source.c_str(), inName.c_str()) != 0)
      std::fprintf(stderr, "jack_probe: cannot connect from %s\n", source.c_str());
  const auto connectDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitConnectedMs);
  while (!connected(p.out) || !connected(p.in)) {
    if (sonvue_test::stopRequested() || std::chrono::steady_clock::now() >= connectDeadline) {
      std::fprintf(stderr, "jack_probe: the ports were not connected in time\n");
      return 3;
    }
    sonvue_test::sleepMs(2);
  }
  // A few cycles for every client on the path to see its new connections before the first send.
  const double periodMs = sender.periodMs();
  sonvue_test::sleepMs(static_cast<long>(4 * periodMs) + 50);
  p.go.store(true, std::memory_order_release);

  using clock = std::chrono::steady_clock;
  std::optional<clock::time_point> allSentAt;
  while (!sonvue_test::stopRequested()) {
    if (!allSentAt && p.sent.load(std::memory_order_acquire) >= p.count) allSentAt = clock::now();
    if (p.received.load(std::memory_order_acquire) >= p.count) break;
    if (allSentAt && clock::now() - *allSentAt > std::chrono::milliseconds(drainMs)) break;
    sonvue_test::sleepMs(2);
  }
  jack_deactivate(p.sender);
  if (receiver) jack_deactivate(p.receiver);

  const std::uint64_t sent = p.sent.load(), received = p.received.load(), reordered = p.reordered.load();
  std::vector<std::int32_t> latencies(p.latencyFrames.begin(), p.latencyFrames.begin() + static_cast<long>(received));
  const double toMs = 1000.0 / p.sampleRate;
  if (!latenciesPath.empty()) {
    if (std::FILE* f = std::fopen(latenciesPath.c_str(), "w")) {
      for (auto l : latencies) std::fprintf(f, "%.3f\n", l * toMs);
      std::fclose(f);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const double p1 = percentile(latencies, 0.01), p99 = percentile(latencies, 0.99);
  std::printf("sent=%llu received=%llu lost=%llu reordered=%llu p1_ms=%.2f p50_ms=%.2f p99_ms=%.2f max_ms=%.2f "
              "spread_ms=%.2f period_ms=%.2f period_frames=%u\n",
              static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received),
              static_cast<unsigned long long>(p.count - std::min(received, p.count)),
              static_cast<unsigned long long>(reordered), p1 * toMs, percentile(latencies, 0.5) * toMs, p99 * toMs,
              latencies.empty() ? NAN : latencies.back() * toMs, (p99 - p1) * toMs, periodMs, p.frames);
  return received == p.count && reordered == 0 ? 0 : 2;
}
