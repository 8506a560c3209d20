/*
 * Plays a piece through the ALSA sequencer on the calling thread: it opens a client with one
 * readable port, waits for a subscriber, then sends each message when its time comes on the steady
 * clock. Every due time is counted from one common start, so small delays do not add up over the
 * rounds. Each wait polls for a stop request, and one encoder serves all the sends.
 */
#include "piece_players.h"

#include "tests/alsa/seq_tool.h"
#include "tests/support/jack_client.h"  // stopOnSignals, stopRequested, sleepMs

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace sonvue_test {

namespace {

using Clock = std::chrono::steady_clock;

// The read use count is the number of subscriptions reading from the port. A failed query counts
// as no subscriber, so the caller goes on waiting.
bool hasSubscriber(snd_seq_t* seq, int port) {
  snd_seq_port_info_t* info = nullptr;
  snd_seq_port_info_alloca(&info);
  return snd_seq_get_port_info(seq, port, info) == 0 && snd_seq_port_info_get_read_use(info) > 0;
}

//! Sleeps until `when`, a little at a time so that a stop request is heard; false on a stop.
bool sleepUntil(Clock::time_point when) {
  while (!sonvue_test::stopRequested()) {
    const auto left = when - Clock::now();
    // A time already past returns true at once, so late messages still go out, in order and
    // without a pause.
    if (left <= Clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return false;
}

//! Sends one message to every subscriber of `port` at once.
bool send(snd_seq_t* seq, int port, snd_midi_event_t* encoder, const std::vector<unsigned char>& bytes) {
  // The encoder keeps parsing state between calls; the reset makes each message start afresh.
  snd_midi_event_reset_encode(encoder);
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  if (snd_midi_event_encode(encoder, bytes.data(), static_cast<long>(bytes.size()), &ev) < 0 ||
      ev.type == SND_SEQ_EVENT_NONE)
    return false;
  snd_seq_ev_set_source(&ev, port);
  snd_seq_ev_set_subs(&ev);
  // Direct delivery bypasses the sequencer's queues, so the timing rests on sleepUntil alone.
  snd_seq_ev_set_direct(&ev);
  return snd_seq_event_output_direct(seq, &ev) >= 0;
}

}  // namespace

int playOnAlsa(const Piece& piece, const std::string& clientName) {
  snd_seq_t* seq = sonvue_test::openSeqClient("demo-player", clientName, SND_SEQ_OPEN_OUTPUT, 0);
  if (!seq) return 1;
  const int port = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  // The encoder's buffer is sized for the longest message, so that a long SysEx fits into one
  // event.
  std::size_t largest = 0;
  for (const auto& m : piece.messages) largest = std::max(largest, m.bytes.size());
  snd_midi_event_t* encoder = nullptr;
  if (port < 0 || snd_midi_event_new(largest, &encoder) < 0) {
    std::fprintf(stderr, "demo-player: cannot make the sequencer port\n");
    snd_seq_close(seq);
    return 1;
  }

  int status = 0;
  while (!sonvue_test::stopRequested() && !hasSubscriber(seq, port)) sonvue_test::sleepMs(50);
  const auto start = Clock::now();
  const std::chrono::duration<double> beat(piece.secondsPerBeat());
  for (long round = 0; status == 0 && !sonvue_test::stopRequested(); ++round) {
    for (const auto& m : piece.messages) {
      // At tempo 120 a beat lasts 0.5 s: with length 4, the message at beat 1 of round 2 is due (2
      // * 4 + 1) * 0.5 = 4.5 s after the start.
      const auto due = start + std::chrono::duration_cast<Clock::duration>((round * piece.length + m.beat) * beat);
      // This leaves only the round; the outer loop then sees the stop request and ends with status
      // 0.
      if (!sleepUntil(due)) break;
      if (!send(seq, port, encoder, m.bytes)) {
        std::fprintf(stderr, "demo-player: cannot send a message of the piece\n");
        status = 1;
        break;
      }
    }
  }
  snd_midi_event_free(encoder);
  snd_seq_close(seq);
  return status;
}

}  // namespace sonvue_test
