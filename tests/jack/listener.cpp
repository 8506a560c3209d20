// sonvue-test-listener: a JACK client that records every MIDI event arriving at its port "in",
// one message per line in hex (see midi_hex.h). Written directly on libjack.
//
//   listener [options]
//     --name NAME        JACK client name (default sonvue-listener)
//     --connect PORT     connect PORT -> in once active (repeatable)
//     --out FILE         where to write (default stdout)
//     --count N          exit once N messages arrived
//     --idle MS          exit when nothing arrived for MS after the first message
//     --timeout MS       exit after MS at most
//     --ready FILE       create FILE once the port is active and connected as asked
//
// The process thread only copies events into a lock-free ring; the main thread writes them out.
// Stops on SIGINT/SIGTERM. Exit: 0 done, 1 usage/setup error, 2 events lost (our ring or JACK
// reported lost events), 3 timeout before --count was reached, 4 JACK server went away.
// Prints "received N" on stderr at exit.

#include "tests/support/jack_client.h"
#include "tests/support/tool_options.h"
#include "tests/support/midi_hex.h"

#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using sonvue_test::JackMidiClient;

namespace {

struct Listener {
  jack_port_t* port = nullptr;
  sonvue_test::MidiMessageRing ring{std::size_t{16} << 20};
  std::atomic<unsigned long long> lost{0};
};

int process(jack_nframes_t frames, void* arg) {
  auto& l = *static_cast<Listener*>(arg);
  void* buffer = jack_port_get_buffer(l.port, frames);
  const std::uint32_t n = jack_midi_get_event_count(buffer);
  for (std::uint32_t i = 0; i < n; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, buffer, i) != 0) continue;
    if (!l.ring.push(ev.buffer, static_cast<std::uint32_t>(ev.size))) l.lost.fetch_add(1, std::memory_order_relaxed);
  }
  if (const std::uint32_t jackLost = jack_midi_get_lost_event_count(buffer))
    l.lost.fetch_add(jackLost, std::memory_order_relaxed);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: listener [--name NAME] [--connect PORT]... [--out FILE] [--count N]\n"
               "                [--idle MS] [--timeout MS] [--ready FILE]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "sonvue-listener", outPath, readyPath;
  std::vector<std::string> connects;
  long count = -1, idleMs = -1, timeoutMs = -1;
  using sonvue_test::ToolOption;
  if (!sonvue_test::readToolOptions(argc, argv,
                                    {ToolOption::text("name", name), ToolOption::texts("connect", connects),
                                     ToolOption::text("out", outPath), ToolOption::text("ready", readyPath),
                                     ToolOption::count("count", count), ToolOption::count("idle", idleMs),
                                     ToolOption::count("timeout", timeoutMs)}))
    return usage();
  std::FILE* out = outPath.empty() ? stdout : std::fopen(outPath.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "listener: cannot write %s\n", outPath.c_str());
    return 1;
  }

  Listener l;
  sonvue_test::stopOnSignals();
  JackMidiClient client("listener", name, "in", JackMidiClient::Direction::In);
  if (!client.ok()) return 1;
  l.port = client.port();
  if (!client.activate(process, &l)) return 1;
  client.connect(connects);
  if (!readyPath.empty()) {
    if (std::FILE* r = std::fopen(readyPath.c_str(), "w")) std::fclose(r);
  }

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto last = start;
  bool any = false;
  long long received = 0;
  int rc = 0;
  std::vector<unsigned char> message;
  auto drain = [&]() {
    bool got = false;
    while ((count < 0 || received < count) && l.ring.pop(message)) {
      const std::string line = sonvue_test::toHexLine(message);
      std::fputs(line.c_str(), out);
      std::fputc('\n', out);
      ++received;
      got = true;
    }
    return got;
  };
  for (;;) {
    const bool got = drain();
    const auto now = clock::now();
    if (got) {
      any = true;
      last = now;
    } else {
      std::fflush(out);
    }
    if (count >= 0 && received >= count) break;
    if (sonvue_test::stopRequested()) {
      drain();
      break;
    }
    if (idleMs >= 0 && any && now - last >= std::chrono::milliseconds(idleMs)) break;
    if (timeoutMs >= 0 && now - start >= std::chrono::milliseconds(timeoutMs)) {
      if (count >= 0) rc = 3;
      break;
    }
    if (!got) sonvue_test::sleepMs(1);
  }
  std::fflush(out);
  if (out != stdout) std::fclose(out);
  if (l.lost.load()) {
    std::fprintf(stderr, "listener: %llu events lost\n", l.lost.load());
    rc = 2;
  }
  if (sonvue_test::serverGone()) rc = 4;
  std::fprintf(stderr, "received %lld\n", received);
  return rc;
}
