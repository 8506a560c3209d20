// sonvue-alsa-listener: an ALSA sequencer client that records every MIDI message arriving at its
// port "in" (client:0), one message per line in hex (see midi_hex.h), as the JACK listener does.
// Written directly on libasound.
//
//   alsa_listener [options]
//     --name NAME        client name (default sonvue-alsa-listener)
//     --connect ADDR     subscribe ADDR -> in (client:port, client by number or name) (repeatable)
//     --out FILE         where to write (default stdout)
//     --count N          exit once N messages arrived
//     --idle MS          exit when nothing arrived for MS after the first message
//     --timeout MS       exit after MS at most
//     --ready FILE       create FILE once the port exists and is connected as asked
//     --pool N           input pool in events (default: the largest the kernel allows)
//     --hold MS          read nothing for MS once ready (lets a burst fill the input pool)
//     --rawmidi DEVICE   read the bytes of this raw MIDI device (e.g. /dev/snd/midiC1D0, a USB
//                        MIDI gadget's own end: what a synth on USB receives) instead
//     --byte-rate N      with --rawmidi: take in at most N bytes a second, as a synth that plays
//                        what it gets at a cable's pace (DIN MIDI: 3125); default: all there is
//     --buffer BYTES     with --rawmidi: the device's input buffer (default 1 MiB, the kernel's
//                        largest), where what comes faster than we take it waits
//     --progress FILE    with --rawmidi: keep in FILE the number of bytes taken in so far (a
//                        SysEx is written to --out only once whole), rewritten every 100 ms
//
// A SysEx that arrives in several events (as the kernel's MIDI drivers send it) is written as
// one message once its F7 arrives. The input pool is enlarged so that a burst waits in the kernel
// instead of being dropped; a drop the kernel reports nonetheless (-ENOSPC: our input overran)
// is printed at once and fails the run. Raw bytes are parsed as a MIDI cable's stream (running
// status, real-time bytes within a SysEx); a raw device drops what its buffer has no room for and
// counts it: that is printed ("DEVICE INPUT OVERRUN") and fails the run the same way. Stops on
// SIGINT/SIGTERM.
// Exit: 0 done, 1 usage/setup error, 2 input overrun (events lost), 3 timeout before --count.
// Prints "received N" on stderr at exit.

#include "raw_midi_stream.h"
#include "seq_tool.h"
#include "tests/support/tool_options.h"
#include "tests/support/midi_hex.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using sonvue_test::Bytes;
using clock_type = std::chrono::steady_clock;

namespace {

std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

int usage() {
  std::fprintf(stderr,
               "usage: alsa_listener [--name NAME] [--connect ADDR]... [--out FILE] [--count N]\n"
               "                     [--idle MS] [--timeout MS] [--ready FILE] [--pool N] [--hold MS]\n"
               "                     [--rawmidi DEVICE [--byte-rate N] [--buffer BYTES] [--progress FILE]]\n");
  return 1;
}

int inputPool(snd_seq_t* seq) {
  snd_seq_client_pool_t* pool;
  snd_seq_client_pool_alloca(&pool);
  return snd_seq_get_client_pool(seq, pool) == 0 ? static_cast<int>(snd_seq_client_pool_get_input_pool(pool)) : -1;
}

//! Sets the input pool to want, or to the largest size below it that the kernel takes (a size
//! out of its range is refused, or silently left as it was).
int enlargeInputPool(snd_seq_t* seq, int want) {
  int low = inputPool(seq), high = want;
  if (low >= want) return low;
  while (low < high) {
    const int mid = low + (high - low + 1) / 2;
    if (snd_seq_set_client_pool_input(seq, mid) == 0 && inputPool(seq) == mid) low = mid;
    else high = mid - 1;
  }
  snd_seq_set_client_pool_input(seq, low);
  return inputPool(seq);
}

//! Turns events back into MIDI messages; a SysEx split over events becomes one message again.
class MessageAssembler {
 public:
  MessageAssembler() {
    snd_midi_event_new(16, &decoder_);
    snd_midi_event_no_status(decoder_, 1);
  }
  ~MessageAssembler() { snd_midi_event_free(decoder_); }

  //! Calls emit(bytes) for each message the event completes.
  template <typename Emit>
  void add(const snd_seq_event_t* ev, Emit emit) {
    std::size_t room = 16;
    if (ev->type == SND_SEQ_EVENT_SYSEX) room = ev->data.ext.len;
    buffer_.resize(room);
    const long n = snd_midi_event_decode(decoder_, buffer_.data(), static_cast<long>(room), ev);
    if (n <= 0) return;  // not a MIDI message (port and client notices)
    for (long i = 0; i < n; ++i) {
      const unsigned char byte = buffer_[static_cast<std::size_t>(i)];
      if (byte >= 0xF8) {  // real time: may come in the middle of anything
        emit(Bytes{byte});
        continue;
      }
      if ((byte & 0x80) && byte != 0xF7) {
        if (!pending_.empty()) emit(pending_);  // a message cut short: kept as it came
        pending_.clear();
      }
      pending_.push_back(byte);
      if (pending_.front() == 0xF0 ? byte == 0xF7 : i + 1 == n) {
        emit(pending_);
        pending_.clear();
      }
    }
  }

 private:
  snd_midi_event_t* decoder_ = nullptr;
  Bytes buffer_;
  Bytes pending_;
};

struct Options {
  std::string name = "sonvue-alsa-listener", outPath, readyPath, rawmidi, progressPath;
  std::vector<std::string> connects;
  long count = -1, idleMs = -1, timeoutMs = -1, pool = 1 << 20, holdMs = 0, byteRate = 0, bufferBytes = 1 << 20;
};

//! The messages as they arrive, into the output file, and when to stop: the same for both sources.
class Recording {
 public:
  Recording(std::FILE* out, const Options& options) : out_(out), options_(options) {}

  void write(const Bytes& m) {
    const std::string line = sonvue_test::toHexLine(m);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    ++received_;
    arrived();
  }
  //! Something arrived, or was lost on the way in (which counts as arrived for --idle).
  void arrived() {
    any_ = true;
    last_ = clock_type::now();
  }
  bool countReached() const { return options_.count >= 0 && received_ >= options_.count; }

  //! Called whenever nothing is waiting: the exit status once it is time to stop.
  std::optional<int> doneWhileIdle() {
    std::fflush(out_);
    const auto now = clock_type::now();
    if (g_stop) return 0;
    if (options_.idleMs >= 0 && any_ && now - last_ >= std::chrono::milliseconds(options_.idleMs)) return 0;
    if (options_.timeoutMs >= 0 && now - start_ >= std::chrono::milliseconds(options_.timeoutMs))
      return options_.count >= 0 ? 3 : 0;
    return std::nullopt;
  }

  long long received() const { return received_; }

 private:
  std::FILE* out_;
  const Options& options_;
  const clock_type::time_point start_ = clock_type::now();
  clock_type::time_point last_ = start_;
  bool any_ = false;
  long long received_ = 0;
};

void signalReady(const Options& options) {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  if (!options.readyPath.empty()) {
    if (std::FILE* r = std::fopen(options.readyPath.c_str(), "w")) std::fclose(r);
  }
  if (options.holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.holdMs));
}

int listenToSequencer(const Options& options, Recording& recording) {
  snd_seq_t* seq = sonvue_test::openSeqClient("alsa_listener", options.name, SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
  if (!seq) return 1;
  const int port = snd_seq_create_simple_port(seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    std::fprintf(stderr, "alsa_listener: cannot create port: %s\n", snd_strerror(port));
    return 1;
  }
  const int cells = enlargeInputPool(seq, static_cast<int>(options.pool));
  // Room in user space for a large SysEx event read at once.
  snd_seq_set_input_buffer_size(seq, 1 << 20);
  std::fprintf(stderr, "alsa_listener: input pool %d events\n", cells);
  for (const auto& text : options.connects) {
    snd_seq_addr_t src;
    if (!sonvue_test::parseSeqAddress(seq, text, src) || snd_seq_connect_from(seq, port, src.client, src.port) < 0)
      std::fprintf(stderr, "alsa_listener: cannot connect %s\n", text.c_str());
  }
  signalReady(options);

  const int nfds = snd_seq_poll_descriptors_count(seq, POLLIN);
  std::vector<pollfd> fds(static_cast<std::size_t>(nfds));
  snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(nfds), POLLIN);

  unsigned long long overruns = 0;
  int rc = 0;
  MessageAssembler assembler;
  auto write = [&](const Bytes& m) { recording.write(m); };
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    const int err = snd_seq_event_input(seq, &ev);
    if (err == -ENOSPC) {
      ++overruns;
      recording.arrived();  // the kernel may have emptied our whole input
      std::fprintf(stderr, "alsa_listener: INPUT OVERRUN: the kernel dropped events for us (after %lld messages)\n",
                   recording.received());
      continue;
    }
    if (err >= 0 && ev) {
      assembler.add(ev, write);
      recording.arrived();
      if (recording.countReached()) break;
      continue;
    }
    if (err != -EAGAIN) {
      std::fprintf(stderr, "alsa_listener: read failed: %s\n", snd_strerror(err));
      rc = 1;
      break;
    }
    if (const auto done = recording.doneWhileIdle()) {
      rc = *done;
      break;
    }
    poll(fds.data(), fds.size(), 5);
  }
  if (overruns) {
    std::fprintf(stderr, "alsa_listener: input overran %llu times: events were lost\n", overruns);
    rc = 2;
  }
  snd_seq_close(seq);
  return rc;
}

//! "/dev/snd/midiC1D0" as alsa-lib names it, "hw:1,0"; a name alsa-lib knows is taken as it is.
std::string rawMidiName(const std::string& device) {
  int card = -1, dev = -1;
  const auto slash = device.rfind('/');
  if (std::sscanf(device.c_str() + (slash == std::string::npos ? 0 : slash + 1), "midiC%dD%d", &card, &dev) == 2)
    return "hw:" + std::to_string(card) + "," + std::to_string(dev);
  return device;
}

//! Takes in bytes no faster than a cable carries them. An idle cable gives no credit: a synth
//! that waited plays what then comes at the same pace.
class BytePace {
 public:
  explicit BytePace(long bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}

  //! How many bytes may be taken now; waits until at least one may.
  std::size_t allowed(std::size_t most) {
    if (bytesPerSecond_ <= 0) return most;
    const auto at = start_ + std::chrono::nanoseconds(static_cast<long long>(taken_ * 1e9 / bytesPerSecond_));
    std::this_thread::sleep_until(at);
    const double elapsed = std::chrono::duration<double>(clock_type::now() - start_).count();
    const auto due = std::max(static_cast<unsigned long long>(elapsed * bytesPerSecond_) + 1, taken_ + 1);
    return static_cast<std::size_t>(std::min<unsigned long long>(due - taken_, most));
  }
  void took(std::size_t bytes) { taken_ += bytes; }
  void idle() {
    start_ = clock_type::now();
    taken_ = 0;
  }

 private:
  long bytesPerSecond_;
  clock_type::time_point start_ = clock_type::now();
  unsigned long long taken_ = 0;
};

int listenToRawMidi(const Options& options, Recording& recording) {
  const std::string device = rawMidiName(options.rawmidi);
  snd_rawmidi_t* in = nullptr;
  if (const int err = snd_rawmidi_open(&in, nullptr, device.c_str(), SND_RAWMIDI_NONBLOCK); err < 0) {
    std::fprintf(stderr, "alsa_listener: cannot open %s: %s\n", device.c_str(), snd_strerror(err));
    return 1;
  }
  snd_rawmidi_params_t* params;
  snd_rawmidi_params_alloca(&params);
  snd_rawmidi_params_current(in, params);
  snd_rawmidi_params_set_buffer_size(in, params, static_cast<std::size_t>(options.bufferBytes));
  snd_rawmidi_params_set_avail_min(in, params, 1);
  if (const int err = snd_rawmidi_params(in, params); err < 0) {
    std::fprintf(stderr, "alsa_listener: %s refused a buffer of %ld bytes: %s\n", device.c_str(),
                 options.bufferBytes, snd_strerror(err));
    return 1;
  }
  unsigned char bytes[4096];
  // A device starts keeping what comes only once it is read (a USB gadget throws away before).
  ssize_t n = snd_rawmidi_read(in, bytes, 0);
  signalReady(options);

  const int nfds = snd_rawmidi_poll_descriptors_count(in);
  std::vector<pollfd> fds(static_cast<std::size_t>(nfds));
  snd_rawmidi_poll_descriptors(in, fds.data(), static_cast<unsigned>(nfds));
  snd_rawmidi_status_t* status;
  snd_rawmidi_status_alloca(&status);

  sonvue_test::RawMidiStream stream;
  BytePace pace(options.byteRate);
  auto write = [&](const Bytes& m) { recording.write(m); };
  unsigned long long dropped = 0;
  auto lookForDrops = [&] {
    // The kernel counts the bytes the device dropped for want of room, and starts again at 0.
    if (snd_rawmidi_status(in, status) < 0) return;
    if (const std::size_t now = snd_rawmidi_status_get_xruns(status)) {
      dropped += now;
      recording.arrived();
      std::fprintf(stderr, "alsa_listener: DEVICE INPUT OVERRUN: the device dropped %zu bytes (after %lld messages)\n",
                   now, recording.received());
    }
  };
  unsigned long long taken = 0, reported = 0;
  auto reportProgress = [&] {
    if (options.progressPath.empty() || taken == reported) return;
    if (std::FILE* f = std::fopen(options.progressPath.c_str(), "w")) {
      std::fprintf(f, "%llu\n", taken);
      std::fclose(f);
    }
    reported = taken;
  };
  int rc = 0;
  auto lastLook = clock_type::now();
  for (;;) {
    n = snd_rawmidi_read(in, bytes, pace.allowed(sizeof bytes));
    if (n > 0) {
      pace.took(static_cast<std::size_t>(n));
      taken += static_cast<unsigned long long>(n);
      recording.arrived();  // also the bytes of a SysEx that has not ended yet
      for (ssize_t i = 0; i < n; ++i) stream.add(bytes[i], write);
      if (recording.countReached()) break;
      if (clock_type::now() - lastLook > std::chrono::milliseconds(100)) {  // also while a backlog is read
        lastLook = clock_type::now();
        lookForDrops();
        reportProgress();
      }
      continue;
    }
    if (n != -EAGAIN) {
      std::fprintf(stderr, "alsa_listener: read failed: %s\n", snd_strerror(static_cast<int>(n)));
      rc = 1;
      break;
    }
    pace.idle();
    lookForDrops();
    reportProgress();
    if (const auto done = recording.doneWhileIdle()) {
      rc = *done;
      break;
    }
    poll(fds.data(), fds.size(), 5);
  }
  lookForDrops();
  reportProgress();
  stream.flush(write);
  if (dropped) {
    std::fprintf(stderr, "alsa_listener: the device dropped %llu bytes: messages were lost\n", dropped);
    rc = 2;
  }
  snd_rawmidi_close(in);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  using sonvue_test::ToolOption;
  if (!sonvue_test::readToolOptions(
          argc, argv,
          {ToolOption::text("name", o.name), ToolOption::texts("connect", o.connects), ToolOption::text("out", o.outPath),
           ToolOption::text("ready", o.readyPath), ToolOption::text("rawmidi", o.rawmidi),
           ToolOption::text("progress", o.progressPath), ToolOption::count("count", o.count),
           ToolOption::count("idle", o.idleMs), ToolOption::count("timeout", o.timeoutMs), ToolOption::count("pool", o.pool),
           ToolOption::count("hold", o.holdMs), ToolOption::count("byte-rate", o.byteRate),
           ToolOption::count("buffer", o.bufferBytes)}) ||
      o.pool < 1 || (o.rawmidi.empty() && (o.byteRate > 0 || o.bufferBytes != 1 << 20 || !o.progressPath.empty())))
    return usage();
  std::FILE* out = o.outPath.empty() ? stdout : std::fopen(o.outPath.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "alsa_listener: cannot write %s\n", o.outPath.c_str());
    return 1;
  }
  Recording recording(out, o);
  const int rc = o.rawmidi.empty() ? listenToSequencer(o, recording) : listenToRawMidi(o, recording);
  std::fflush(out);
  if (out != stdout) std::fclose(out);
  std::fprintf(stderr, "received %lld\n", recording.received());
  return rc;
}
