#pragma once

// Test support: two JACK clients in the test's own process that know the frame of every message,
// for tests of when messages leave: a player that writes each message at a frame of its own, and
// a recorder that notes the frame each message arrived at. Written directly on libjack; their
// process callbacks neither allocate nor lock.

#include <jack/midiport.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/jack_client.h"
#include "tests/support/midi_hex.h"

namespace sonvue_test {

//! Once started, plays message k in the (2k)-th cycle after the first, at frame 1 + 97k modulo
//! (period - 1): every message at a frame of its own, none at frame 0, where a message sent
//! without regard to its time lands.
class FramePlayer {
 public:
  explicit FramePlayer(std::vector<Bytes> messages, const std::string& clientName = "frame-player")
      : messages_(std::move(messages)),
        sentAt_(messages_.size()),
        client_("frame-player", clientName, "out", JackMidiClient::Direction::Out) {
    ok_ = client_.ok() && client_.activate(&FramePlayer::process, this);
  }

  bool ok() const { return ok_; }
  std::string portName() const { return client_.portName(); }
  void start() { go_.store(true, std::memory_order_release); }
  bool done() const { return sent_.load(std::memory_order_acquire) == messages_.size(); }
  //! The frame each message was written at; read it once done() has held.
  const std::vector<jack_nframes_t>& sentAt() const { return sentAt_; }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto& p = *static_cast<FramePlayer*>(arg);
    void* buffer = jack_port_get_buffer(p.client_.port(), frames);
    jack_midi_clear_buffer(buffer);
    const std::size_t next = p.sent_.load(std::memory_order_relaxed);
    if (!p.go_.load(std::memory_order_acquire) || next == p.messages_.size()) return 0;
    if (p.cycle_++ % 2 != 0) return 0;
    const auto frame = static_cast<jack_nframes_t>(1 + 97 * next % (frames - 1));
    const Bytes& m = p.messages_[next];
    if (jack_midi_event_write(buffer, frame, m.data(), m.size()) != 0) return 0;
    p.sentAt_[next] = jack_last_frame_time(p.client_.client()) + frame;
    p.sent_.store(next + 1, std::memory_order_release);
    return 0;
  }

  std::vector<Bytes> messages_;
  std::vector<jack_nframes_t> sentAt_;
  std::atomic<bool> go_{false};
  std::atomic<std::size_t> sent_{0};
  std::size_t cycle_ = 0;  // process thread only
  bool ok_ = false;
  JackMidiClient client_;  // last: closed first, before what its callback uses goes
};

//! Records up to `capacity` messages of at most 3 bytes with the frame each arrived at.
class FrameRecorder {
 public:
  struct Arrival {
    Bytes bytes;
    jack_nframes_t frame = 0;   //!< the frame it arrived at
    jack_nframes_t offset = 0;  //!< its frame within its period: 0 for what was sent at once
  };

  explicit FrameRecorder(std::size_t capacity, const std::string& clientName = "frame-recorder")
      : events_(capacity), client_("frame-recorder", clientName, "in", JackMidiClient::Direction::In) {
    ok_ = client_.ok() && client_.activate(&FrameRecorder::process, this);
  }

  bool ok() const { return ok_; }
  std::string portName() const { return client_.portName(); }
  std::size_t count() const { return received_.load(std::memory_order_acquire); }
  std::vector<Arrival> arrivals() const {
    std::vector<Arrival> out;
    for (std::size_t i = 0; i < count(); ++i) {
      const Event& e = events_[i];
      out.push_back({Bytes(e.bytes, e.bytes + e.size), e.cycleStart + e.offset, e.offset});
    }
    return out;
  }

 private:
  struct Event {
    unsigned char bytes[3] = {};
    std::size_t size = 0;
    jack_nframes_t cycleStart = 0;
    jack_nframes_t offset = 0;
  };

  static int process(jack_nframes_t frames, void* arg) {
    auto& r = *static_cast<FrameRecorder*>(arg);
    void* buffer = jack_port_get_buffer(r.client_.port(), frames);
    const jack_nframes_t cycleStart = jack_last_frame_time(r.client_.client());
    std::size_t received = r.received_.load(std::memory_order_relaxed);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count && received < r.events_.size(); ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size > 3) continue;
      Event& e = r.events_[received++];
      for (std::size_t b = 0; b < ev.size; ++b) e.bytes[b] = ev.buffer[b];
      e.size = ev.size;
      e.cycleStart = cycleStart;
      e.offset = ev.time;
    }
    r.received_.store(received, std::memory_order_release);
    return 0;
  }

  std::vector<Event> events_;
  std::atomic<std::size_t> received_{0};
  bool ok_ = false;
  JackMidiClient client_;  // last: closed first, before what its callback uses goes
};

}  // namespace sonvue_test
