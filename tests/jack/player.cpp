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

#include "tests/support/jack_client.h"
#include "tests/support/midi_hex.h"
#include "tests/support/tool_options.h"

#include <jack/midiport.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

using sonvue_test::Bytes;
using sonvue_test::JackMidiClient;

namespace {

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

void onStep(int) { g_stepsAllowed.fetch_add(1); }

int usage() {
  std::fprintf(stderr,
               "usage: player [--name NAME] [--connect PORT]... [--wait-connect MS] [--per-cycle N]\n"
               "              [--gap-cycles N] [--repeat N] [--linger MS] [--step] [FILE|-]...\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "sonvue-player";
  std::vector<std::string> connects, files;
  long waitConnectMs = -1, lingerMs = -1;
  bool step = false;
  Player p;
  using sonvue_test::ToolOption;
  if (!sonvue_test::readToolOptions(argc, argv,
                                    {ToolOption::text("name", name), ToolOption::texts("connect", connects),
                                     ToolOption::count("wait-connect", waitConnectMs),
                                     ToolOption::count("per-cycle", p.perCycle),
                                     ToolOption::count("gap-cycles", p.gapCycles), ToolOption::count("repeat", p.repeat),
                                     ToolOption::count("linger", lingerMs), ToolOption::flag("step", step)},
                                    &files))
    return usage();

  if (files.empty()) files.push_back("-");
  std::vector<std::size_t> fileEnds;  // index after each file's last message
  if (!sonvue_test::readHexFiles("player", files, p.messages, fileEnds)) return 1;
  std::size_t stepsTaken = 0;
  p.limit = step ? fileEnds.front() : p.messages.size();

  sonvue_test::stopOnSignals();
  std::signal(SIGUSR1, onStep);
  JackMidiClient client("player", name, "out", JackMidiClient::Direction::Out);
  if (!client.ok()) return 1;
  p.port = client.port();
  const std::size_t bufferSize = jack_port_type_get_buffer_size(client.client(), JACK_DEFAULT_MIDI_TYPE);
  for (const auto& m : p.messages) {
    if (m.size() + 64 > bufferSize) {
      std::fprintf(stderr, "player: a %zu-byte message cannot fit JACK's MIDI buffer\n", m.size());
      return 1;
    }
  }
  if (!client.activate(process, &p)) return 1;
  client.connect(connects);

  int rc = 0;
  if (waitConnectMs >= 0 && !sonvue_test::waitForConnections({&client}, waitConnectMs) &&
      !sonvue_test::stopRequested())
    rc = 3;
  if (rc == 0) {
    p.go = true;
    while (!sonvue_test::stopRequested() && !p.done) {
      if (step && stepsTaken + 1 < fileEnds.size() && g_stepsAllowed.load() > static_cast<int>(stepsTaken))
        p.limit.store(fileEnds[++stepsTaken], std::memory_order_release);
      sonvue_test::sleepMs(2);
    }
    if (lingerMs < 0) lingerMs = static_cast<long>(3 * client.periodMs()) + 10;
    if (!sonvue_test::stopRequested()) sonvue_test::sleepMs(lingerMs);
  }
  if (sonvue_test::serverGone()) rc = 4;
  std::fprintf(stderr, "sent %llu\n", p.sent.load());
  return rc;
}
