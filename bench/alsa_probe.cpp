// sonvue-bench-alsa-probe: sends numbered MIDI messages from one ALSA sequencer client and
// receives them at another, and reports loss, reordering and latency of whatever path connects
// the two. The ALSA counterpart of jack_probe.
//
//   alsa_probe [options]
//     --rate N            messages per second (default 100)
//     --count N           messages to send (default 1000)
//     --to ADDR           connect the sender's out -> ADDR (client:port; repeatable)
//     --from ADDR         connect ADDR -> the receiver's in (repeatable)
//     --direct            connect the sender straight to the receiver (the floor)
//     --wait-connected MS wait until both ports are connected before sending (default 20000)
//     --drain MS          after the last send, wait at most this long for the rest (default 2000)
//     --latencies FILE    write each received message's latency in ms, one per line
//
// Clients "sonvue-probe-out" (port out) and "sonvue-probe-in" (port in, input pool as large as
// the kernel allows). Every message is a pitch bend whose channel and 14 data bits carry its
// number (mod 2^18), so it passes any filter of a pass-through unchanged. Each is written at its
// time (rate-spaced from the start); what the kernel refuses is written again, as a sender that
// loses nothing of its own would. Latency: from the moment a message was due to its arrival.
// An overrun of the receiver's input (-ENOSPC) counts its messages as lost.
//
// Prints one line "sent=N received=N lost=N reordered=N overruns=N p50_ms=X p99_ms=X max_ms=X".
// Exit: 0 nothing lost or reordered, 2 something was, 1 setup error, 3 no connection in time.

#include "probe_report.h"
#include "tests/support/tool_options.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr long kNumbers = 1L << 18;

struct Options {
  long rate = 100, count = 1000, waitMs = 20000, drainMs = 2000;
  bool direct = false;
  std::vector<std::string> to, from;
  std::string latencies;
};

snd_seq_t* openClient(const char* name, int streams, int mode) {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", streams, mode) < 0) return nullptr;
  snd_seq_set_client_name(seq, name);
  return seq;
}

bool connected(snd_seq_t* seq, int port, bool reading) {
  snd_seq_port_info_t* info;
  snd_seq_port_info_alloca(&info);
  if (snd_seq_get_port_info(seq, port, info) < 0) return false;
  return (reading ? snd_seq_port_info_get_read_use(info) : snd_seq_port_info_get_write_use(info)) > 0;
}

bool isRefusal(int err) { return err == -EAGAIN || err == -ENOMEM || err == -ENOSPC; }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  using sonvue_test::ToolOption;
  if (!sonvue_test::readToolOptions(argc, argv,
                                    {ToolOption::count("rate", o.rate), ToolOption::count("count", o.count),
                                     ToolOption::count("wait-connected", o.waitMs), ToolOption::count("drain", o.drainMs),
                                     ToolOption::texts("to", o.to), ToolOption::texts("from", o.from),
                                     ToolOption::text("latencies", o.latencies), ToolOption::flag("direct", o.direct)}) ||
      o.rate == 0 || o.count > kNumbers) {
    std::fprintf(stderr, "usage: alsa_probe [--rate N] [--count N] [--to ADDR]... [--from ADDR]... [--direct]\n"
                         "                  [--wait-connected MS] [--drain MS] [--latencies FILE]\n");
    return 1;
  }

  snd_seq_t* out = openClient("sonvue-probe-out", SND_SEQ_OPEN_OUTPUT, 0);
  snd_seq_t* in = openClient("sonvue-probe-in", SND_SEQ_OPEN_INPUT, 0);
  if (!out || !in) {
    std::fprintf(stderr, "alsa_probe: no ALSA sequencer\n");
    return 1;
  }
  const int outPort = snd_seq_create_simple_port(out, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  const int inPort = snd_seq_create_simple_port(in, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  // The receiver must never be the bottleneck: the largest input pool the kernel takes.
  for (int cells = 2000; cells >= 200 && snd_seq_set_client_pool_input(in, cells) < 0; cells /= 2) {
  }
  auto connect = [&](snd_seq_t* seq, const std::string& text, bool toIt) {
    snd_seq_addr_t addr;
    const int err = snd_seq_parse_address(seq, &addr, text.c_str()) < 0 ? -1
                    : toIt ? snd_seq_connect_to(seq, outPort, addr.client, addr.port)
                           : snd_seq_connect_from(seq, inPort, addr.client, addr.port);
    if (err < 0) std::fprintf(stderr, "alsa_probe: cannot connect %s\n", text.c_str());
  };
  for (const auto& t : o.to) connect(out, t, true);
  for (const auto& f : o.from) connect(in, f, false);
  if (o.direct) snd_seq_connect_to(out, outPort, snd_seq_client_id(in), inPort);

  const auto waitEnd = clock_type::now() + std::chrono::milliseconds(o.waitMs);
  while (!(connected(out, outPort, true) && connected(in, inPort, false))) {
    if (clock_type::now() > waitEnd) {
      std::fprintf(stderr, "alsa_probe: not connected in time\n");
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::vector<clock_type::time_point> due(static_cast<std::size_t>(o.count));
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(o.count));
  std::atomic<bool> sending{true};
  long received = 0, reordered = 0, overruns = 0, last = -1;
  const auto start = clock_type::now() + std::chrono::milliseconds(50);
  for (long i = 0; i < o.count; ++i)
    due[static_cast<std::size_t>(i)] = start + std::chrono::nanoseconds(static_cast<long long>(i * 1e9 / o.rate));

  std::thread receiver([&] {
    pollfd fd{};
    snd_seq_poll_descriptors(in, &fd, 1, POLLIN);
    snd_seq_nonblock(in, 1);
    clock_type::time_point quietSince{};
    for (;;) {
      snd_seq_event_t* ev = nullptr;
      const int err = snd_seq_event_input(in, &ev);
      const auto now = clock_type::now();
      if (err == -ENOSPC) {
        ++overruns;
        continue;
      }
      if (err >= 0 && ev) {
        if (ev->type != SND_SEQ_EVENT_PITCHBEND) continue;
        const long n = (static_cast<long>(ev->data.control.channel) << 14) | (ev->data.control.value + 8192);
        if (n < o.count) {
          latencies.push_back(std::chrono::duration<double, std::milli>(now - due[static_cast<std::size_t>(n)]).count());
          if (n <= last) ++reordered;
          last = std::max(last, n);
          ++received;
        }
        if (received == o.count) return;
        continue;
      }
      if (sending) {
        poll(&fd, 1, 5);
        continue;
      }
      if (quietSince == clock_type::time_point{}) quietSince = now;
      if (now - quietSince > std::chrono::milliseconds(o.drainMs)) return;
      poll(&fd, 1, 5);
    }
  });

  long sent = 0;
  for (long i = 0; i < o.count; ++i) {
    std::this_thread::sleep_until(due[static_cast<std::size_t>(i)]);
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, outPort);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_pitchbend(&ev, static_cast<int>(i >> 14 & 15), static_cast<int>(i & 0x3FFF) - 8192);
    int err;
    while ((err = snd_seq_event_output_direct(out, &ev)) < 0 && isRefusal(err))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (err < 0) {
      std::fprintf(stderr, "alsa_probe: write failed: %s\n", snd_strerror(err));
      break;
    }
    ++sent;
  }
  sending = false;
  receiver.join();

  snd_seq_close(out);
  snd_seq_close(in);
  return bench::reportMessages(sent, received, reordered, overruns, std::move(latencies), o.latencies);
}
