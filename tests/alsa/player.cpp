// sonvue-alsa-player: an ALSA sequencer client that plays a scripted stream of MIDI messages out
// of its port "out" (client:0). Written directly on libasound so that tests of our own MIDI code
// never test it against itself.
//
//   alsa_player [options] [FILE|-]...   messages in hex, one per line (see midi_hex.h); default
//                                       stdin; several files are played one after another
//     --name NAME          client name (default sonvue-alsa-player)
//     --connect ADDR       subscribe out -> ADDR (client:port, client by number or name) (repeatable)
//     --wait-connect MS    start sending only once out has a subscriber (give up after MS: exit 3)
//     --sysex-chunk N      send a SysEx as events of at most N bytes, the first starting with F0
//                          and the last ending with F7, as the kernel's MIDI drivers do (default
//                          256); 0 sends each SysEx as one event
//     --rate N             at most N messages a second (default: as fast as the kernel takes them)
//     --repeat N           play the list N times (default 1)
//     --step               play each file after the first only on SIGUSR1
//     --linger MS          stay this long after the last message (default 0), a device present
//     --rawmidi DEVICE     write the bytes into this raw MIDI device (e.g. /dev/snd/midiC0D0 of a
//                          VirMIDI card, or a USB MIDI gadget's own end) instead, so the kernel's
//                          driver is the sequencer sender
//     --byte-rate N        with --rawmidi: at most N bytes a second, a few at a time as a cable
//                          carries them (DIN MIDI: 3125); default: as fast as the device takes them
//     --give-up MS         exit 5 when the destination refused events for MS (default 20000)
//
// Loses nothing on our side. An event the kernel refuses because a destination's input pool is
// full is not lost for us, but the kernel then also marks that client's input as overrun and
// throws away everything waiting in it when it reads next. So the player writes only while every
// subscribed client has room for the next event in its input pool (asked of the kernel), and
// writes again what the kernel refuses nonetheless (-EAGAIN/-ENOMEM/-ENOSPC: another sender
// filled it). Kernel clients (Midi Through, VirMIDI) have no input pool to wait for.
// Stops on SIGINT/SIGTERM.
// Exit: 0 all sent, 1 usage/setup error, 3 no subscriber in time, 5 destination kept refusing.
// Prints "sent N" on stderr at exit.

#include "backends/alsa/alsa_receiver_room.h"
#include "tests/support/midi_hex.h"
#include "seq_tool.h"
#include "tests/support/tool_options.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using sonvue_test::Bytes;
using clock_type = std::chrono::steady_clock;

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_stepsAllowed{0};

void onSignal(int) { g_stop = true; }
void onStep(int) { g_stepsAllowed.fetch_add(1); }

int usage() {
  std::fprintf(stderr,
               "usage: alsa_player [--name NAME] [--connect ADDR]... [--wait-connect MS]\n"
               "                   [--sysex-chunk N] [--rate N] [--repeat N] [--step]\n"
               "                   [--linger MS] [--rawmidi DEVICE [--byte-rate N]] [--give-up MS]\n"
               "                   [FILE|-]...\n");
  return 1;
}

bool isRefusal(int err) { return err == -EAGAIN || err == -ENOMEM || err == -ENOSPC; }

//! Writes events through the client's output buffer, writing again what the kernel refuses.
class SeqSender {
 public:
  SeqSender(snd_seq_t* seq, int port, long sysexChunk, long giveUpMs)
      : seq_(seq), port_(port), sysexChunk_(sysexChunk), giveUpMs_(giveUpMs) {
    snd_midi_event_new(16, &encoder_);
    snd_midi_event_no_status(encoder_, 1);
    pollfd fd{};
    if (seq_ && snd_seq_poll_descriptors(seq_, &fd, 1, POLLOUT) == 1) seqFd_ = fd.fd;
  }

  ~SeqSender() { snd_midi_event_free(encoder_); }

  //! False when a message cannot be an ALSA event or the destination kept refusing.
  bool send(const Bytes& m) {
    if (m.empty()) return true;
    if (m[0] == 0xF0) {
      const std::size_t chunk = sysexChunk_ > 0 ? static_cast<std::size_t>(sysexChunk_) : m.size();
      for (std::size_t at = 0; at < m.size(); at += chunk) {
        snd_seq_event_t ev = blank();
        snd_seq_ev_set_sysex(&ev, std::min(chunk, m.size() - at), const_cast<unsigned char*>(m.data() + at));
        if (!output(ev)) return false;
      }
      return true;
    }
    snd_midi_event_reset_encode(encoder_);
    snd_seq_event_t ev = blank();
    long done = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
      done = snd_midi_event_encode_byte(encoder_, m[i], &ev);
      if (done < 0 || (done == 1 && i + 1 != m.size())) break;
    }
    if (done != 1) {
      std::fprintf(stderr, "alsa_player: not one complete MIDI message: %s\n", sonvue_test::toHexLine(m).c_str());
      return false;
    }
    // The encoder fills in the event; the addressing is ours.
    snd_seq_ev_set_source(&ev, port_);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return output(ev);
  }

  //! Writes out whatever is still buffered.
  bool flush() { return retry([&] { return snd_seq_drain_output(seq_); }); }

 private:
  snd_seq_event_t blank() const {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, port_);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return ev;
  }

  bool output(snd_seq_event_t& ev) {
    const bool variable = snd_seq_ev_is_variable(&ev);
    if (!waitForRoom(PortkitLib::alsa::cellsForEvent(variable ? static_cast<int>(ev.data.ext.len) : 0))) return false;
    return retry([&] { return snd_seq_event_output(seq_, &ev); });
  }

  // Events other senders or the kernel may put in the same input pool meanwhile.
  static constexpr int kSpareCells = 16;
  static constexpr int kCellsBetweenLooks = 64;

  //! The clients subscribed to our port now: the ones whose input room we wait for.
  std::vector<int> destinations() const {
    std::vector<int> clients;
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_addr_t own{static_cast<unsigned char>(snd_seq_client_id(seq_)), static_cast<unsigned char>(port_)};
    snd_seq_query_subscribe_set_root(query, &own);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    for (int index = 0;; ++index) {
      snd_seq_query_subscribe_set_index(query, index);
      if (snd_seq_query_port_subscribers(seq_, query) < 0) break;
      clients.push_back(snd_seq_query_subscribe_get_addr(query)->client);
    }
    return clients;
  }

  //! Waits until every destination has room for an event of this many cells on top of what we
  //! wrote since we last asked. Asks the kernel only when the room we knew of is used up.
  bool waitForRoom(int cells) {
    if (seqFd_ < 0) return true;
    if (credit_ >= cells) {
      credit_ -= cells;
      return true;
    }
    if (!flush()) return false;  // what we count as written must be in their pools
    const auto clients = destinations();
    const auto since = clock_type::now();
    for (;;) {
      int least = -1;
      for (int client : clients) {
        const auto room = PortkitLib::alsa::userClientInputRoom(seqFd_, client);
        if (!room) continue;  // gone, or a kernel client
        if (cells + kSpareCells > room->pool) {
          std::fprintf(stderr, "alsa_player: an event of %d cells can never fit client %d's input pool of %d\n", cells,
                       client, room->pool);
          return false;
        }
        least = least < 0 ? room->free : std::min(least, room->free);
      }
      if (least < 0) {  // no client with an input pool: look again a little later
        credit_ = kCellsBetweenLooks;
        return true;
      }
      if (least - kSpareCells >= cells) {
        credit_ = least - kSpareCells - cells;
        return true;
      }
      if (g_stop) return false;
      if (clock_type::now() - since > std::chrono::milliseconds(giveUpMs_)) {
        std::fprintf(stderr, "alsa_player: a destination took nothing in for %ld ms\n", giveUpMs_);
        return false;
      }
      ++waits_;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  // alsa-lib keeps an event the kernel refused in its output buffer, so calling again (which
  // drains first) writes it again.
  template <typename Call>
  bool retry(Call call) {
    auto refusedSince = clock_type::time_point{};
    for (;;) {
      const int err = call();
      if (err >= 0) return true;
      if (!isRefusal(err) || g_stop) {
        std::fprintf(stderr, "alsa_player: write failed: %s\n", snd_strerror(err));
        return false;
      }
      const auto now = clock_type::now();
      if (refusedSince == clock_type::time_point{}) refusedSince = now;
      if (now - refusedSince > std::chrono::milliseconds(giveUpMs_)) {
        std::fprintf(stderr, "alsa_player: the destination refused events for %ld ms: %s\n", giveUpMs_,
                     snd_strerror(err));
        return false;
      }
      ++refusals_;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

 public:
  unsigned long long refusals_ = 0;  //!< times the kernel refused a write and we wrote again
  unsigned long long waits_ = 0;     //!< times we waited for room at a destination

 private:
  snd_seq_t* seq_;
  int port_;
  long sysexChunk_;
  long giveUpMs_;
  snd_midi_event_t* encoder_ = nullptr;
  int seqFd_ = -1;
  int credit_ = 0;  // cells we may still write before asking the destinations again
};

bool hasSubscriber(snd_seq_t* seq, int port) {
  snd_seq_port_info_t* info;
  snd_seq_port_info_alloca(&info);
  return snd_seq_get_port_info(seq, port, info) == 0 && snd_seq_port_info_get_read_use(info) > 0;
}

//! Writes into a raw MIDI device (blocking while its buffer is full), at a cable's pace if asked.
class RawMidiWriter {
 public:
  RawMidiWriter(int fd, long bytesPerSecond) : fd_(fd), bytesPerSecond_(bytesPerSecond) {}

  bool write(const Bytes& m) {
    if (written_ == 0) start_ = clock_type::now();
    std::size_t at = 0;
    while (at < m.size() && !g_stop) {
      const ssize_t n = ::write(fd_, m.data() + at, std::min(m.size() - at, bytesDue()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::fprintf(stderr, "alsa_player: raw MIDI write failed: %s\n", n < 0 ? std::strerror(errno) : "nothing taken");
        return false;
      }
      at += static_cast<std::size_t>(n);
      written_ += static_cast<unsigned long long>(n);
    }
    return at == m.size();
  }

 private:
  //! Without a rate, any number. With one, waits until the next byte is due and returns how many
  //! are due by then, so that a slow wake-up catches up instead of slowing the stream.
  std::size_t bytesDue() const {
    if (bytesPerSecond_ <= 0) return static_cast<std::size_t>(-1);
    const auto at = [&](unsigned long long bytes) {
      return start_ + std::chrono::nanoseconds(static_cast<long long>(bytes * 1e9 / bytesPerSecond_));
    };
    std::this_thread::sleep_until(at(written_));
    const double elapsed = std::chrono::duration<double>(clock_type::now() - start_).count();
    const auto due = static_cast<unsigned long long>(elapsed * bytesPerSecond_) + 1;
    return static_cast<std::size_t>(std::max(due, written_ + 1) - written_);
  }

  int fd_;
  long bytesPerSecond_;
  clock_type::time_point start_;
  unsigned long long written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string name = "sonvue-alsa-player", rawmidi;
  std::vector<std::string> connects;
  long waitConnectMs = -1, sysexChunk = 256, rate = 0, byteRate = 0, repeat = 1, giveUpMs = 20000, lingerMs = 0;
  bool step = false;
  std::vector<std::string> files;
  using sonvue_test::ToolOption;
  if (!sonvue_test::readToolOptions(
          argc, argv,
          {ToolOption::text("name", name), ToolOption::texts("connect", connects), ToolOption::text("rawmidi", rawmidi),
           ToolOption::count("wait-connect", waitConnectMs), ToolOption::count("sysex-chunk", sysexChunk),
           ToolOption::count("rate", rate), ToolOption::count("byte-rate", byteRate), ToolOption::count("repeat", repeat),
           ToolOption::count("give-up", giveUpMs), ToolOption::count("linger", lingerMs), ToolOption::flag("step", step)},
          &files) ||
      repeat < 1 || (byteRate > 0 && rawmidi.empty()))
    return usage();

  if (files.empty()) files.push_back("-");
  std::vector<Bytes> messages;
  std::vector<std::size_t> fileEnds;  // index after each file's last message
  std::size_t largest = 0;
  if (!sonvue_test::readHexFiles("alsa_player", files, messages, fileEnds)) return 1;
  for (const auto& m : messages) largest = std::max(largest, m.size());

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGUSR1, onStep);

  int rawFd = -1;
  snd_seq_t* seq = nullptr;
  int port = -1;
  if (!rawmidi.empty()) {
    rawFd = ::open(rawmidi.c_str(), O_WRONLY | O_CLOEXEC);
    if (rawFd < 0) {
      std::fprintf(stderr, "alsa_player: cannot open %s: %s\n", rawmidi.c_str(), std::strerror(errno));
      return 1;
    }
  } else {
    seq = sonvue_test::openSeqClient("alsa_player", name, SND_SEQ_OPEN_OUTPUT, 0);
    if (!seq) return 1;
    port = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
      std::fprintf(stderr, "alsa_player: cannot create port: %s\n", snd_strerror(port));
      return 1;
    }
    // Room for the largest event in our buffer, and the largest output pool the kernel allows
    // (used only by events scheduled on a queue; ours go out directly).
    snd_seq_set_output_buffer_size(seq, std::max<std::size_t>(64 * 1024, largest + 1024));
    snd_seq_set_client_pool_output(seq, 2000);
    for (const auto& text : connects) {
      snd_seq_addr_t dest;
      if (!sonvue_test::parseSeqAddress(seq, text, dest) || snd_seq_connect_to(seq, port, dest.client, dest.port) < 0)
        std::fprintf(stderr, "alsa_player: cannot connect to %s\n", text.c_str());
    }
  }

  int rc = 0;
  if (seq && waitConnectMs >= 0) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(waitConnectMs);
    while (!g_stop && !hasSubscriber(seq, port)) {
      if (clock_type::now() >= deadline) {
        rc = 3;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  SeqSender sender(seq, port, sysexChunk, giveUpMs);
  RawMidiWriter raw(rawFd, byteRate);
  unsigned long long sent = 0;
  const auto start = clock_type::now();
  std::size_t stepsTaken = 0;
  for (long round = 0; rc == 0 && round < repeat && !g_stop; ++round) {
    for (std::size_t i = 0; i < messages.size() && !g_stop; ++i) {
      if (step && round == 0 && i == fileEnds[stepsTaken] && stepsTaken + 1 < fileEnds.size()) {
        if (seq && !sender.flush()) { rc = 5; break; }
        while (!g_stop && g_stepsAllowed.load() <= static_cast<int>(stepsTaken))
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++stepsTaken;
      }
      if (rate > 0) {
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<long long>(sent * 1e9 / rate)));
      }
      const bool ok = rawFd >= 0 ? raw.write(messages[i]) : sender.send(messages[i]) && (rate == 0 || sender.flush());
      if (!ok) {
        rc = 5;
        break;
      }
      ++sent;
    }
  }
  if (rc == 0 && seq && !sender.flush()) rc = 5;
  const auto lingerEnd = clock_type::now() + std::chrono::milliseconds(lingerMs);
  while (rc == 0 && !g_stop && clock_type::now() < lingerEnd) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::fprintf(stderr, "sent %llu\n", sent);
  if (seq && sender.refusals_) std::fprintf(stderr, "alsa_player: wrote again %llu times\n", sender.refusals_);
  if (seq && sender.waits_) std::fprintf(stderr, "alsa_player: waited %llu times for room\n", sender.waits_);
  if (rawFd >= 0) ::close(rawFd);
  if (seq) snd_seq_close(seq);
  return rc;
}
