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
//
// A SysEx that arrives in several events (as the kernel's MIDI drivers send it) is written as
// one message once its F7 arrives. The input pool is enlarged so that a burst waits in the kernel
// instead of being dropped; a drop the kernel reports nonetheless (-ENOSPC: our input overran)
// is printed at once and fails the run. Stops on SIGINT/SIGTERM.
// Exit: 0 done, 1 usage/setup error, 2 input overrun (events lost), 3 timeout before --count.
// Prints "received N" on stderr at exit.

#include "tests/support/midi_hex.h"
#include "seq_tool.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using sonvue_test::Bytes;

namespace {

std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

int usage() {
  std::fprintf(stderr,
               "usage: alsa_listener [--name NAME] [--connect ADDR]... [--out FILE] [--count N]\n"
               "                     [--idle MS] [--timeout MS] [--ready FILE] [--pool N]\n");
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

}  // namespace

int main(int argc, char** argv) {
  std::string name = "sonvue-alsa-listener", outPath, readyPath;
  std::vector<std::string> connects;
  long count = -1, idleMs = -1, timeoutMs = -1, pool = 1 << 20, holdMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](long& out) { return i + 1 < argc && sonvue_test::parseCount(argv[++i], out); };
    if (a == "--name" && i + 1 < argc) name = argv[++i];
    else if (a == "--connect" && i + 1 < argc) connects.emplace_back(argv[++i]);
    else if (a == "--out" && i + 1 < argc) outPath = argv[++i];
    else if (a == "--ready" && i + 1 < argc) readyPath = argv[++i];
    else if (a == "--count") { if (!value(count)) return usage(); }
    else if (a == "--idle") { if (!value(idleMs)) return usage(); }
    else if (a == "--timeout") { if (!value(timeoutMs)) return usage(); }
    else if (a == "--pool") { if (!value(pool) || pool < 1) return usage(); }
    else if (a == "--hold") { if (!value(holdMs)) return usage(); }
    else return usage();
  }
  std::FILE* out = outPath.empty() ? stdout : std::fopen(outPath.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "alsa_listener: cannot write %s\n", outPath.c_str());
    return 1;
  }

  snd_seq_t* seq = sonvue_test::openSeqClient("alsa_listener", name, SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
  if (!seq) return 1;
  const int port = snd_seq_create_simple_port(seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    std::fprintf(stderr, "alsa_listener: cannot create port: %s\n", snd_strerror(port));
    return 1;
  }
  const int cells = enlargeInputPool(seq, static_cast<int>(pool));
  // Room in user space for a large SysEx event read at once.
  snd_seq_set_input_buffer_size(seq, 1 << 20);
  std::fprintf(stderr, "alsa_listener: input pool %d events\n", cells);
  for (const auto& text : connects) {
    snd_seq_addr_t src;
    if (!sonvue_test::parseSeqAddress(seq, text, src) || snd_seq_connect_from(seq, port, src.client, src.port) < 0)
      std::fprintf(stderr, "alsa_listener: cannot connect %s\n", text.c_str());
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  if (!readyPath.empty()) {
    if (std::FILE* r = std::fopen(readyPath.c_str(), "w")) std::fclose(r);
  }

  if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));

  const int nfds = snd_seq_poll_descriptors_count(seq, POLLIN);
  std::vector<pollfd> fds(static_cast<std::size_t>(nfds));
  snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(nfds), POLLIN);

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto last = start;
  bool any = false;
  long long received = 0;
  unsigned long long overruns = 0;
  int rc = 0;
  MessageAssembler assembler;
  auto write = [&](const Bytes& m) {
    const std::string line = sonvue_test::toHexLine(m);
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    ++received;
  };
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    const int err = snd_seq_event_input(seq, &ev);
    const auto now = clock::now();
    if (err == -ENOSPC) {
      ++overruns;
      any = true;  // the kernel may have emptied our whole input: what was lost counts as arrived
      last = now;
      std::fprintf(stderr, "alsa_listener: INPUT OVERRUN: the kernel dropped events for us (after %lld messages)\n",
                   received);
      continue;
    }
    if (err >= 0 && ev) {
      assembler.add(ev, write);
      any = true;
      last = now;
      if (count >= 0 && received >= count) break;
      continue;
    }
    if (err != -EAGAIN) {
      std::fprintf(stderr, "alsa_listener: read failed: %s\n", snd_strerror(err));
      rc = 1;
      break;
    }
    std::fflush(out);
    if (g_stop) break;
    if (idleMs >= 0 && any && now - last >= std::chrono::milliseconds(idleMs)) break;
    if (timeoutMs >= 0 && now - start >= std::chrono::milliseconds(timeoutMs)) {
      if (count >= 0) rc = 3;
      break;
    }
    poll(fds.data(), fds.size(), 5);
  }
  std::fflush(out);
  if (out != stdout) std::fclose(out);
  if (overruns) {
    std::fprintf(stderr, "alsa_listener: input overran %llu times: events were lost\n", overruns);
    rc = 2;
  }
  std::fprintf(stderr, "received %lld\n", received);
  snd_seq_close(seq);
  return rc;
}
