#pragma once

// A sequencer client of the test's own on the far side of the ALSA backend: a source port "out"
// it plays from and a destination port "in" it records into on a thread of its own, with its
// input buffer enlarged and any overrun counted, so that the peer itself loses nothing unseen.

#include "backends/alsa/alsa_receiver_room.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sonvue_test {

using Bytes = std::vector<unsigned char>;

class AlsaTestPeer {
 public:
  //! inputPool: cells of the kernel's input buffer for the peer (2000 is Linux's largest).
  explicit AlsaTestPeer(const std::string& name = "sonvue-test-peer", int inputPool = 2000) : name_(name) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
      seq_ = nullptr;
      return;
    }
    snd_seq_set_client_name(seq_, name.c_str());
    snd_seq_client_pool_t* pool;
    snd_seq_client_pool_alloca(&pool);
    snd_seq_get_client_pool(seq_, pool);
    snd_seq_client_pool_set_input_pool(pool, static_cast<std::size_t>(inputPool));
    snd_seq_set_client_pool(seq_, pool);
    snd_seq_set_input_buffer_size(seq_, static_cast<std::size_t>(inputPool + 1) * sizeof(snd_seq_event_t));
    const unsigned int type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    out_ = snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
    in_ = snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
    snd_midi_event_new(64, &encoder_);
    snd_midi_event_new(64, &decoder_);
    snd_midi_event_no_status(decoder_, 1);
    pollfd pfd{};
    snd_seq_poll_descriptors(seq_, &pfd, 1, POLLIN);
    fd_ = pfd.fd;
    reader_ = std::thread([this] { record(); });
  }

  ~AlsaTestPeer() { close(); }

  bool ok() const { return seq_ && out_ >= 0 && in_ >= 0; }
  int client() const { return snd_seq_client_id(seq_); }
  int sourcePort() const { return out_; }
  int destinationPort() const { return in_; }
  //! Names as the backend shows them.
  std::string sourceName() const { return name_ + ":out"; }
  std::string destinationName() const { return name_ + ":in"; }

  //! Closes the client: to the backend the device vanishes.
  void close() {
    if (!seq_) return;
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    snd_midi_event_free(encoder_);
    snd_midi_event_free(decoder_);
    snd_seq_close(seq_);
    seq_ = nullptr;
  }

  //! Plays the messages to whoever is subscribed to "out", SysEx in pieces of `piece` bytes as
  //! the kernel's MIDI drivers send it. Paced: waits for room in every receiver's input buffer
  //! as a careful sender does. Unpaced: like a kernel driver, sends whatever is refused no more.
  bool play(const std::vector<Bytes>& messages, bool paced = true, std::size_t piece = 256) {
    for (const Bytes& m : messages) {
      if (m.empty()) continue;
      if (m[0] == 0xF0) {
        for (std::size_t at = 0; at < m.size(); at += piece) {
          snd_seq_event_t ev;
          snd_seq_ev_clear(&ev);
          const std::size_t n = std::min(piece, m.size() - at);
          snd_seq_ev_set_sysex(&ev, static_cast<unsigned int>(n), const_cast<unsigned char*>(m.data() + at));
          if (!emit(ev, static_cast<int>(n), paced)) return false;
        }
        continue;
      }
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      snd_midi_event_reset_encode(encoder_);
      if (snd_midi_event_encode(encoder_, m.data(), static_cast<long>(m.size()), &ev) <= 0 ||
          ev.type == SND_SEQ_EVENT_NONE)
        return false;
      if (!emit(ev, 0, paced)) return false;
    }
    return true;
  }

  //! Sends one SysEx event of the whole message, whatever its size; the kernel's result.
  int sendWhole(const Bytes& m) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned int>(m.size()), const_cast<unsigned char*>(m.data()));
    prepare(ev);
    return snd_seq_event_output_direct(seq_, &ev);
  }

  Bytes received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t receivedSize() const {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  int overruns() const { return overruns_.load(); }
  //! While paused the peer reads nothing: a receiver that does not keep up.
  void pauseReading(bool on) { paused_.store(on); }

  //! Connects our "out" to a port of another client, or a port of it to our "in".
  bool connectOutTo(int client, int port) { return snd_seq_connect_to(seq_, out_, client, port) >= 0; }
  bool connectInFrom(int client, int port) { return snd_seq_connect_from(seq_, in_, client, port) >= 0; }

  //! Whether anyone is subscribed to "out".
  bool hasListener() const {
    snd_seq_query_subscribe_t* q;
    snd_seq_query_subscribe_alloca(&q);
    aimAtFirstListener(q);
    return snd_seq_query_port_subscribers(seq_, q) >= 0;
  }

 private:
  //! Sets q to ask for the first port subscribed to our "out".
  void aimAtFirstListener(snd_seq_query_subscribe_t* q) const {
    snd_seq_addr_t root{static_cast<unsigned char>(client()), static_cast<unsigned char>(out_)};
    snd_seq_query_subscribe_set_root(q, &root);
    snd_seq_query_subscribe_set_type(q, SND_SEQ_QUERY_SUBS_READ);
    snd_seq_query_subscribe_set_index(q, 0);
  }

  void prepare(snd_seq_event_t& ev) const {
    snd_seq_ev_set_source(&ev, out_);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
  }

  bool emit(snd_seq_event_t& ev, int variableBytes, bool paced) {
    prepare(ev);
    if (!paced) {
      snd_seq_event_output_direct(seq_, &ev);
      return true;
    }
    const int cells = PortkitLib::alsa::cellsForEvent(variableBytes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (minRoom() < cells) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return snd_seq_event_output_direct(seq_, &ev) >= 0;
  }

  int minRoom() const {
    int room = 1 << 30;
    snd_seq_query_subscribe_t* q;
    snd_seq_query_subscribe_alloca(&q);
    aimAtFirstListener(q);
    while (snd_seq_query_port_subscribers(seq_, q) >= 0) {
      if (const auto input = PortkitLib::alsa::userClientInputRoom(fd_, snd_seq_query_subscribe_get_addr(q)->client))
        room = std::min(room, input->free);
      snd_seq_query_subscribe_set_index(q, snd_seq_query_subscribe_get_index(q) + 1);
    }
    return room;
  }

  void record() {
    pollfd pfd{fd_, POLLIN, 0};
    unsigned char buf[64];
    while (!stop_) {
      ::poll(&pfd, 1, 20);
      if (paused_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      for (;;) {
        snd_seq_event_t* ev = nullptr;
        const int r = snd_seq_event_input(seq_, &ev);
        if (r == -ENOSPC) {
          ++overruns_;
          continue;
        }
        if (r < 0 || !ev) break;
        if (ev->dest.port != in_) continue;
        std::lock_guard lock(mutex_);
        if (ev->type == SND_SEQ_EVENT_SYSEX) {
          const auto* p = static_cast<const unsigned char*>(ev->data.ext.ptr);
          received_.insert(received_.end(), p, p + ev->data.ext.len);
        } else {
          const long n = snd_midi_event_decode(decoder_, buf, sizeof buf, ev);
          if (n > 0) received_.insert(received_.end(), buf, buf + n);
        }
      }
    }
  }

  std::string name_;
  snd_seq_t* seq_ = nullptr;
  int fd_ = -1;
  int out_ = -1;
  int in_ = -1;
  snd_midi_event_t* encoder_ = nullptr;  // the test's thread
  snd_midi_event_t* decoder_ = nullptr;  // the recording thread
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int> overruns_{0};
  mutable std::mutex mutex_;
  Bytes received_;
};

}  // namespace sonvue_test
