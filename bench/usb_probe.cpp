// sonvue-bench-usb-probe: plays into a USB MIDI keyboard's own end and receives at a USB synth's
// own end (the raw MIDI nodes of two gadgets, see scripts/alsa-vm/usb-midi-device.sh), and reports
// what arrived of it through whatever connects the two host clients "Keys USB" and "Synth USB".
//
//   usb_probe --keys NODE --synth NODE [options]
//     --rate N            numbered messages a second (default 100)
//     --count N           how many (default 1000)
//     --sysex BYTES       instead, one SysEx dump of this many bytes, F0 and F7 included
//     --byte-rate N       with --sysex: the dump's pace in bytes a second (default: as fast as the
//                         keyboard's end takes it)
//     --drain MS          after the last byte written, wait at most this long without anything of
//                         the probe's arriving (default 5000)
//     --latencies FILE    write each received message's latency in ms, one per line
//
// Messages are pitch bends whose channel and 14 data bits carry their number, the channel its
// lowest 4 bits (so even a short run uses all 16 channels), each written at its time
// (rate-spaced from the start); latency runs from the moment a message was due, or written if
// the keyboard's end held the writer back beyond that (in a flood), to its arrival. The synth's end takes in everything, into a 1 MiB buffer; bytes it had to drop count
// as overruns.
// Prints one line: "sent=N received=N lost=N reordered=N overruns=N p50_ms=X p99_ms=X max_ms=X", or
// for a dump "bytes=N received=N identical=0|1 overruns=N play_s=X arrived_s=X" (arrived_s: from
// the first byte written to the last byte received).
// Exit: 0 nothing lost, reordered or changed, 2 something was, 1 setup error.

#include "probe_report.h"
#include "tests/alsa/raw_midi_stream.h"
#include "tests/support/sysex_builders.h"
#include "tests/support/tool_options.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using sonvue_test::Bytes;
constexpr long kNumbers = 1L << 18;

struct Options {
  std::string keys, synth, latencies;
  long rate = 100, count = 1000, sysex = 0, byteRate = 0, drainMs = 5000;
};

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

//! "/dev/snd/midiC1D0" -> "hw:1,0".
std::string rawMidiName(const std::string& node) {
  int card = -1, device = -1;
  const auto slash = node.rfind('/');
  if (std::sscanf(node.c_str() + (slash == std::string::npos ? 0 : slash + 1), "midiC%dD%d", &card, &device) != 2)
    return node;
  return "hw:" + std::to_string(card) + "," + std::to_string(device);
}

//! The synth's end, read on a thread of its own until told to stop or nothing came for a while.
class SynthEnd {
 public:
  bool open(const std::string& node) {
    if (snd_rawmidi_open(&in_, nullptr, rawMidiName(node).c_str(), SND_RAWMIDI_NONBLOCK) < 0) return false;
    snd_rawmidi_params_t* params;
    snd_rawmidi_params_alloca(&params);
    snd_rawmidi_params_current(in_, params);
    snd_rawmidi_params_set_buffer_size(in_, params, 1 << 20);
    if (snd_rawmidi_params(in_, params) < 0) return false;
    unsigned char none;
    snd_rawmidi_read(in_, &none, 0);  // a gadget keeps what comes only once its end is read
    return true;
  }
  ~SynthEnd() {
    if (in_) snd_rawmidi_close(in_);
  }

  //! Calls onBytes(data, n, now) for what arrives, until done() or drainMs passed, once sending
  //! ended, without onBytes saying that it took something of the probe's (a path may send bytes
  //! of its own, Active Sensing every 300 ms, and must not keep the probe waiting).
  template <typename OnBytes, typename Done>
  void read(const std::atomic<bool>& sending, long drainMs, OnBytes onBytes, Done done) {
    pollfd fd{};
    snd_rawmidi_poll_descriptors(in_, &fd, 1);
    unsigned char buffer[4096];
    auto last = clock_type::now();
    while (!done()) {
      const ssize_t n = snd_rawmidi_read(in_, buffer, sizeof buffer);
      const auto now = clock_type::now();
      if (n > 0) {
        if (onBytes(buffer, static_cast<std::size_t>(n), now)) last = now;
        continue;
      }
      if (!sending && now - last > std::chrono::milliseconds(drainMs)) break;
      if (sending) last = now;
      poll(&fd, 1, 5);
    }
    snd_rawmidi_status_t* status;
    snd_rawmidi_status_alloca(&status);
    if (snd_rawmidi_status(in_, status) == 0) overruns_ += snd_rawmidi_status_get_xruns(status);
  }
  std::size_t overruns() const { return overruns_; }

 private:
  snd_rawmidi_t* in_ = nullptr;
  std::size_t overruns_ = 0;
};

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int probeMessages(const Options& o, int keys, SynthEnd& synth) {
  std::vector<clock_type::time_point> due(static_cast<std::size_t>(o.count));
  const auto start = clock_type::now() + std::chrono::milliseconds(50);
  for (long i = 0; i < o.count; ++i)
    due[static_cast<std::size_t>(i)] = start + std::chrono::nanoseconds(static_cast<long long>(i * 1e9 / o.rate));
  // When each write began: a message cannot arrive before, so the receiver reads it after.
  std::vector<std::atomic<clock_type::rep>> written(static_cast<std::size_t>(o.count));
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(o.count));
  long received = 0, reordered = 0, last = -1;
  std::atomic<bool> sending{true};
  std::thread receiver([&] {
    sonvue_test::RawMidiStream stream;
    synth.read(
        sending, o.drainMs,
        [&](const unsigned char* data, std::size_t n, clock_type::time_point now) {
          const long before = received;
          for (std::size_t i = 0; i < n; ++i)
            stream.add(data[i], [&](const Bytes& m) {
              if (m.size() != 3 || (m[0] & 0xF0) != 0xE0) return;
              const long number = static_cast<long>(m[2] << 7 | m[1]) << 4 | (m[0] & 15);
              if (number >= o.count) return;
              const auto from = std::max(due[static_cast<std::size_t>(number)],
                                         clock_type::time_point(clock_type::duration(
                                             written[static_cast<std::size_t>(number)].load(std::memory_order_acquire))));
              latencies.push_back(std::chrono::duration<double, std::milli>(now - from).count());
              if (number <= last) ++reordered;
              last = std::max(last, number);
              ++received;
            });
          return received > before;
        },
        [&] { return received == o.count; });
  });

  long sent = 0;
  for (long i = 0; i < o.count; ++i) {
    std::this_thread::sleep_until(due[static_cast<std::size_t>(i)]);
    const unsigned char bend[3] = {static_cast<unsigned char>(0xE0 | (i & 15)), static_cast<unsigned char>(i >> 4 & 127),
                                   static_cast<unsigned char>(i >> 11 & 127)};
    written[static_cast<std::size_t>(i)].store(clock_type::now().time_since_epoch().count(), std::memory_order_release);
    if (!writeAll(keys, bend, sizeof bend)) {
      std::fprintf(stderr, "usb_probe: write failed: %s\n", std::strerror(errno));
      break;
    }
    ++sent;
  }
  sending = false;
  receiver.join();

  return bench::reportMessages(sent, received, reordered, static_cast<long>(synth.overruns()), std::move(latencies),
                               o.latencies);
}

int probeDump(const Options& o, int keys, SynthEnd& synth) {
  const Bytes dump = sonvue_test::sysex::dump(static_cast<std::size_t>(o.sysex), 7);
  std::size_t received = 0;
  bool identical = true;
  clock_type::time_point lastByte{};
  std::atomic<bool> sending{true};
  std::thread receiver([&] {
    synth.read(
        sending, o.drainMs,
        [&](const unsigned char* data, std::size_t n, clock_type::time_point now) {
          const std::size_t before = received;
          for (std::size_t i = 0; i < n; ++i) {
            if (data[i] >= 0xF8) continue;  // real-time bytes a path may send of its own, even inside a dump
            if (received >= dump.size() || data[i] != dump[received]) identical = false;
            ++received;
          }
          if (received == before) return false;
          lastByte = now;
          return true;
        },
        [&] { return received >= dump.size(); });
  });

  const auto start = clock_type::now();
  std::size_t written = 0;
  while (written < dump.size()) {
    std::size_t n = std::min<std::size_t>(dump.size() - written, 4096);
    if (o.byteRate > 0) {  // the bytes due by now, at least one
      std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<long long>(written * 1e9 / o.byteRate)));
      const auto due = static_cast<std::size_t>(seconds(clock_type::now() - start) * static_cast<double>(o.byteRate)) + 1;
      n = std::min(n, std::max<std::size_t>(due, written + 1) - written);
    }
    if (!writeAll(keys, dump.data() + written, n)) {
      std::fprintf(stderr, "usb_probe: write failed: %s\n", std::strerror(errno));
      break;
    }
    written += n;
  }
  const auto played = clock_type::now();
  sending = false;
  receiver.join();
  identical = identical && received == dump.size();
  std::printf("bytes=%zu received=%zu identical=%d overruns=%zu play_s=%.2f arrived_s=%.2f\n", dump.size(), received,
              identical ? 1 : 0, synth.overruns(), seconds(played - start),
              received ? seconds(lastByte - start) : 0.0);
  return identical && !synth.overruns() ? 0 : 2;
}

int usage() {
  std::fprintf(stderr, "usage: usb_probe --keys NODE --synth NODE [--rate N] [--count N] [--latencies FILE]\n"
                       "                 [--sysex BYTES [--byte-rate N]] [--drain MS]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  using sonvue_test::ToolOption;
  if (!sonvue_test::readToolOptions(argc, argv,
                                    {ToolOption::text("keys", o.keys), ToolOption::text("synth", o.synth),
                                     ToolOption::text("latencies", o.latencies), ToolOption::count("rate", o.rate),
                                     ToolOption::count("count", o.count), ToolOption::count("sysex", o.sysex),
                                     ToolOption::count("byte-rate", o.byteRate), ToolOption::count("drain", o.drainMs)}) ||
      o.rate == 0 || o.count > kNumbers || o.sysex == 1 || o.keys.empty() || o.synth.empty())
    return usage();
  SynthEnd synth;
  if (!synth.open(o.synth)) {
    std::fprintf(stderr, "usb_probe: cannot open the synth's end %s\n", o.synth.c_str());
    return 1;
  }
  const int keys = ::open(o.keys.c_str(), O_WRONLY | O_CLOEXEC);
  if (keys < 0) {
    std::fprintf(stderr, "usb_probe: cannot open the keyboard's end %s: %s\n", o.keys.c_str(), std::strerror(errno));
    return 1;
  }
  const int rc = o.sysex ? probeDump(o, keys, synth) : probeMessages(o, keys, synth);
  ::close(keys);
  return rc;
}
