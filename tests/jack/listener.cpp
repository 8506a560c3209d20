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

#include "tests/support/midi_hex.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_serverGone{false};

struct Listener {
  jack_port_t* port = nullptr;
  jack_ringbuffer_t* ring = nullptr;
  std::atomic<unsigned long long> lost{0};
};

int process(jack_nframes_t frames, void* arg) {
  auto& l = *static_cast<Listener*>(arg);
  void* buffer = jack_port_get_buffer(l.port, frames);
  const std::uint32_t n = jack_midi_get_event_count(buffer);
  for (std::uint32_t i = 0; i < n; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, buffer, i) != 0) continue;
    const std::uint32_t size = static_cast<std::uint32_t>(ev.size);
    if (jack_ringbuffer_write_space(l.ring) < sizeof size + size) {
      l.lost.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    jack_ringbuffer_write(l.ring, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(l.ring, reinterpret_cast<const char*>(ev.buffer), size);
  }
  if (const std::uint32_t jackLost = jack_midi_get_lost_event_count(buffer))
    l.lost.fetch_add(jackLost, std::memory_order_relaxed);
  return 0;
}

void onShutdown(void*) {
  g_serverGone = true;
  g_stop = true;
}

void onSignal(int) { g_stop = true; }

void silent(const char*) {}

bool number(const char* s, long& out) {
  char* end = nullptr;
  out = std::strtol(s, &end, 10);
  return end && *end == '\0' && out >= 0;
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
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](long& out) { return i + 1 < argc && number(argv[++i], out); };
    if (a == "--name" && i + 1 < argc) name = argv[++i];
    else if (a == "--connect" && i + 1 < argc) connects.emplace_back(argv[++i]);
    else if (a == "--out" && i + 1 < argc) outPath = argv[++i];
    else if (a == "--ready" && i + 1 < argc) readyPath = argv[++i];
    else if (a == "--count") { if (!value(count)) return usage(); }
    else if (a == "--idle") { if (!value(idleMs)) return usage(); }
    else if (a == "--timeout") { if (!value(timeoutMs)) return usage(); }
    else return usage();
  }
  std::FILE* out = outPath.empty() ? stdout : std::fopen(outPath.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "listener: cannot write %s\n", outPath.c_str());
    return 1;
  }

  Listener l;
  l.ring = jack_ringbuffer_create(std::size_t{16} << 20);
  jack_ringbuffer_mlock(l.ring);
  jack_set_error_function(silent);
  jack_set_info_function(silent);
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (!client) {
    std::fprintf(stderr, "listener: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
    return 1;
  }
  l.port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!l.port) {
    std::fprintf(stderr, "listener: cannot register port\n");
    jack_client_close(client);
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  jack_on_shutdown(client, onShutdown, nullptr);
  jack_set_process_callback(client, process, &l);
  if (jack_activate(client) != 0) {
    std::fprintf(stderr, "listener: cannot activate\n");
    jack_client_close(client);
    return 1;
  }
  const std::string own = jack_port_name(l.port);
  for (const auto& src : connects) {
    if (jack_connect(client, src.c_str(), own.c_str()) != 0)
      std::fprintf(stderr, "listener: cannot connect %s\n", src.c_str());
  }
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
    std::uint32_t size;
    while (jack_ringbuffer_read_space(l.ring) >= sizeof size) {
      jack_ringbuffer_peek(l.ring, reinterpret_cast<char*>(&size), sizeof size);
      if (jack_ringbuffer_read_space(l.ring) < sizeof size + size) break;
      jack_ringbuffer_read_advance(l.ring, sizeof size);
      message.resize(size);
      jack_ringbuffer_read(l.ring, reinterpret_cast<char*>(message.data()), size);
      const std::string line = sonvue_test::toHexLine(message);
      std::fputs(line.c_str(), out);
      std::fputc('\n', out);
      ++received;
      got = true;
      if (count >= 0 && received >= count) break;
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
    if (g_stop) {
      drain();
      break;
    }
    if (idleMs >= 0 && any && now - last >= std::chrono::milliseconds(idleMs)) break;
    if (timeoutMs >= 0 && now - start >= std::chrono::milliseconds(timeoutMs)) {
      if (count >= 0) rc = 3;
      break;
    }
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fflush(out);
  if (out != stdout) std::fclose(out);
  if (l.lost.load()) {
    std::fprintf(stderr, "listener: %llu events lost\n", l.lost.load());
    rc = 2;
  }
  if (g_serverGone) rc = 4;
  std::fprintf(stderr, "received %lld\n", received);
  if (!g_serverGone) jack_client_close(client);
  jack_ringbuffer_free(l.ring);
  return rc;
}
