// sonvue-test-player: a JACK client that plays a scripted stream of MIDI messages out of its
// port "out". Written directly on libjack so that tests of our own MIDI code never test it
// against itself.
//
//   player [options] [FILE|-]...    messages in hex, one per line (see midi_hex.h); default stdin;
//                                   several files are played one after another
//     --name NAME          JACK client name (default sonvue-player)
//     --connect PORT       connect out -> PORT once active (repeatable)
//     --wait-connect MS    start sending only once out has a connection (give up after MS: exit 3)
//     --per-cycle N        at most N messages per process cycle (default: as many as fit)
//     --gap-cycles N       leave N cycles empty after each cycle that sent something
//     --repeat N           play the list N times; 0 = until stopped by a signal (default 1)
//     --linger MS          stay this long after the last message (default 3 periods)
//     --step               play each file after the first only on SIGUSR1, so a test can change
//                          things between parts of a stream while this device stays present
//
// Never overruns: a cycle takes messages only while the port buffer has room for the next one
// (jack_midi_max_event_size), so nothing is dropped by JACK on our side. Stops on SIGINT/SIGTERM.
// Exit: 0 all sent, 1 usage/setup error, 3 no connection in time, 4 JACK server went away.
// Prints "sent N" on stderr at exit.

#include "tests/support/midi_hex.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using sonvue_test::Bytes;

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_serverGone{false};
std::atomic<int> g_stepsAllowed{0};

struct Player {
  jack_port_t* port = nullptr;
  std::vector<Bytes> messages;
  long perCycle = 0;  // 0 = unlimited
  long gapCycles = 0;
  long repeat = 1;    // 0 = forever

  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::atomic<unsigned long long> sent{0};
  std::atomic<std::size_t> limit{0};  // messages up to this index may be played (--step)
  // Touched by the process thread only.
  std::size_t next = 0;
  long round = 0;
  long gapLeft = 0;
};

int process(jack_nframes_t frames, void* arg) {
  auto& p = *static_cast<Player*>(arg);
  void* buffer = jack_port_get_buffer(p.port, frames);
  jack_midi_clear_buffer(buffer);
  if (!p.go.load(std::memory_order_acquire) || p.done.load(std::memory_order_relaxed)) return 0;
  if (p.gapLeft > 0) {
    --p.gapLeft;
    return 0;
  }
  long n = 0;
  const std::size_t limit = p.limit.load(std::memory_order_acquire);
  while (p.perCycle == 0 || n < p.perCycle) {
    if (p.next == limit && limit < p.messages.size()) break;  // waiting for the next step
    if (p.next == p.messages.size()) {
      p.next = 0;
      ++p.round;
      if ((p.repeat != 0 && p.round >= p.repeat) || p.messages.empty()) {
        p.done.store(true, std::memory_order_release);
        break;
      }
    }
    const Bytes& m = p.messages[p.next];
    if (jack_midi_max_event_size(buffer) < m.size()) break;  // full: the rest goes next cycle
    if (jack_midi_event_write(buffer, 0, m.data(), m.size()) != 0) break;
    ++p.next;
    ++n;
    p.sent.fetch_add(1, std::memory_order_relaxed);
  }
  if (n > 0) p.gapLeft = p.gapCycles;
  return 0;
}

void onShutdown(void*) {
  g_serverGone = true;
  g_stop = true;
}

void onSignal(int) { g_stop = true; }
void onStep(int) { g_stepsAllowed.fetch_add(1); }

void silent(const char*) {}

bool number(const char* s, long& out) {
  char* end = nullptr;
  out = std::strtol(s, &end, 10);
  return end && *end == '\0' && out >= 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: player [--name NAME] [--connect PORT]... [--wait-connect MS] [--per-cycle N]\n"
               "              [--gap-cycles N] [--repeat N] [--linger MS] [--step] [FILE|-]...\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "sonvue-player";
  std::vector<std::string> connects;
  long waitConnectMs = -1, lingerMs = -1;
  std::vector<const char*> files;
  bool step = false;
  Player p;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](long& out) { return i + 1 < argc && number(argv[++i], out); };
    if (a == "--name" && i + 1 < argc) name = argv[++i];
    else if (a == "--connect" && i + 1 < argc) connects.emplace_back(argv[++i]);
    else if (a == "--wait-connect") { if (!value(waitConnectMs)) return usage(); }
    else if (a == "--per-cycle") { if (!value(p.perCycle)) return usage(); }
    else if (a == "--gap-cycles") { if (!value(p.gapCycles)) return usage(); }
    else if (a == "--repeat") { if (!value(p.repeat)) return usage(); }
    else if (a == "--linger") { if (!value(lingerMs)) return usage(); }
    else if (a == "--step") step = true;
    else if (a == "-" || a[0] != '-') files.push_back(argv[i]);
    else return usage();
  }

  if (files.empty()) files.push_back("-");
  std::vector<std::size_t> fileEnds;  // index after each file's last message
  for (const char* file : files) {
    std::FILE* in = std::strcmp(file, "-") == 0 ? stdin : std::fopen(file, "r");
    if (!in) {
      std::fprintf(stderr, "player: cannot open %s\n", file);
      return 1;
    }
    std::string error;
    const bool read = sonvue_test::readHexFile(in, p.messages, error);
    if (in != stdin) std::fclose(in);
    if (!read) {
      std::fprintf(stderr, "player: %s: %s\n", file, error.c_str());
      return 1;
    }
    fileEnds.push_back(p.messages.size());
  }
  std::size_t stepsTaken = 0;
  p.limit = step ? fileEnds.front() : p.messages.size();

  jack_set_error_function(silent);
  jack_set_info_function(silent);
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (!client) {
    std::fprintf(stderr, "player: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
    return 1;
  }
  p.port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!p.port) {
    std::fprintf(stderr, "player: cannot register port\n");
    jack_client_close(client);
    return 1;
  }
  const std::size_t bufferSize = jack_port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE);
  for (const auto& m : p.messages) {
    if (m.size() + 64 > bufferSize) {
      std::fprintf(stderr, "player: a %zu-byte message cannot fit JACK's MIDI buffer\n", m.size());
      jack_client_close(client);
      return 1;
    }
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGUSR1, onStep);
  jack_on_shutdown(client, onShutdown, nullptr);
  jack_set_process_callback(client, process, &p);
  if (jack_activate(client) != 0) {
    std::fprintf(stderr, "player: cannot activate\n");
    jack_client_close(client);
    return 1;
  }
  const std::string own = jack_port_name(p.port);
  for (const auto& dest : connects) {
    if (jack_connect(client, own.c_str(), dest.c_str()) != 0)
      std::fprintf(stderr, "player: cannot connect to %s\n", dest.c_str());
  }

  using clock = std::chrono::steady_clock;
  auto sleepMs = [](long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  int rc = 0;
  if (waitConnectMs >= 0) {
    const auto deadline = clock::now() + std::chrono::milliseconds(waitConnectMs);
    while (!g_stop && jack_port_connected(p.port) == 0) {
      if (clock::now() >= deadline) {
        rc = 3;
        break;
      }
      sleepMs(2);
    }
  }
  if (rc == 0) {
    p.go = true;
    while (!g_stop && !p.done) {
      if (step && stepsTaken + 1 < fileEnds.size() && g_stepsAllowed.load() > static_cast<int>(stepsTaken))
        p.limit.store(fileEnds[++stepsTaken], std::memory_order_release);
      sleepMs(2);
    }
    if (lingerMs < 0) {
      const double period = 1000.0 * jack_get_buffer_size(client) / jack_get_sample_rate(client);
      lingerMs = static_cast<long>(3 * period) + 10;
    }
    if (!g_stop) sleepMs(lingerMs);
  }
  if (g_serverGone) rc = 4;
  std::fprintf(stderr, "sent %llu\n", p.sent.load());
  if (!g_serverGone) jack_client_close(client);
  return rc;
}
