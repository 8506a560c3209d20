#pragma once

#include "backends/alsa/alsa_sequencer.h"
#include "backends/alsa/alsa_subscriber_room.h"
#include "ports/midi_backend.h"
#include "ports/port_failure.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PortkitLib::alsa {

//! How an ALSA output paces what it sends: the whole rule, for one event at a time (send()).
//!
//! The event goes to every port subscribed to our output port, addressed to each alone, so that a
//! refusal names one receiver. For each event:
//! 1. Room. Every receiver must have room for the event in the buffer it lands in, measured by
//!    AlsaSubscriberRoom: a program (a user client) by the free cells of its input FIFO; a hardware
//!    port (a USB or DIN synth, whose driver drops what overruns its raw MIDI buffer and tells no
//!    one) by the free bytes of that buffer, read from its /proc file, or where that file does not
//!    tell them, by a model of a page-sized buffer draining at a MIDI cable's rate
//!    (RawMidiOutputRoom). Other kernel clients (Midi Through, VirMIDI) pass events on at once and
//!    are not measured. What is left of the fewest room is credit for the next events: the
//!    kernel is asked again when the credit runs out or the subscriptions to our port changed.
//! 2. Send now when there is room. Else wait, looking again after kRoomPollInterval, doubling up
//!    to kLongestRoomPollInterval (the kernel wakes no one when room frees), and at once when the
//!    reader thread learns of a change (a receiver connected or gone, a failure). Give up after
//!    kStallLimit with SendFailed ("has taken nothing for 5 seconds"); until some room shows
//!    again, the next events give up without waiting, so a stuck receiver costs one wait.
//! 3. Deliver to each receiver in turn: the port's subscribers as the kernel listed them, asked
//!    again whenever the reader thread has read of a subscription to our ports made or undone
//!    since (so a receiver that connects while we send gets what we send once that is read).
//!    Only a program's own FIFO is asked again after it refused
//!    (EAGAIN: it took nothing), within the same stall limit. A kernel client that refuses (Midi
//!    Through for a slow program behind it) is not asked again, as its other receivers already
//!    have the event: the message goes on to the rest and is reported once, as SendFailed, after
//!    every receiver was offered all of it (takeNotReachedAll()). A receiver that is going away is
//!    DeviceVanished when it is our device, and no one's loss when it is another subscriber; any
//!    other refusal is SendFailed.
//! 4. At any point, a failed sequencer is MidiSystemFailure, and our device gone DeviceVanished.
//! The port's output thread; trySendNow() also runs on the UI thread while that thread is idle,
//! and then asks nothing that may wait for a device (AlsaSubscriberRoom::lookWithoutWaiting()).
class AlsaOutputPacing {
 public:
  //! What an event takes at a receiver: cells of a client's input FIFO, bytes of a raw MIDI
  //! output buffer.
  struct Footprint {
    int cells;
    int bytes;
  };

  //! For events out of our port `port`, whose device (none for the virtual port) is `device`,
  //! watched as `watch` by the reader thread.
  AlsaOutputPacing(std::shared_ptr<AlsaSequencer> seq, int port, std::string device, bool isVirtual,
                   const snd_seq_addr_t& deviceAddress, int watch);

  //! Where an event that trySendNow() left part-way goes on: the first receiver it did not reach.
  using ResumeAt = std::optional<std::size_t>;

  //! Sends one event to every receiver as the rule above says, or says why not. With `from`, the
  //! event is one trySendNow() left part-way there, and goes on to the receivers it had not
  //! reached, without asking for their room again; nothing else may be sent in between.
  MaybeFailure send(snd_seq_event_t& ev, Footprint needs, ResumeAt from = std::nullopt);
  //! The same without ever waiting: done = false where a wait would come (no room at step 2, or
  //! a program's FIFO full at step 3). In the latter case `leftAt` says where send() of the same
  //! event goes on; it is left empty where nothing of the event went out.
  SentNow trySendNow(snd_seq_event_t& ev, Footprint needs, ResumeAt& leftAt);
  //! The report owed since the last call because a kernel client passed an event on to some of
  //! its receivers only (step 3); nothing when there is none.
  MaybeFailure takeNotReachedAll();
  //! Step 4: whether nothing can be sent at all now.
  MaybeFailure unusable() const;

 private:
  //! What one offer of an event to one receiver came to.
  struct Offer {
    bool taken = true;      //!< false: a program's FIFO had no room (EAGAIN); offer it again
    MaybeFailure failure;   //!< taken, but failed: the message ends here
  };

  void address(snd_seq_event_t& ev) const;
  //! Steps 1 and 2 without a wait: whether every receiver has room for the event now (then it
  //! is spent from the credit). Without mayWait, nothing that may wait for a device is asked:
  //! where the credit does not cover the event and the room can only be told so, false.
  bool takeRoomNow(Footprint needs, bool mayWait);
  MaybeFailure waitForRoom(Footprint needs);
  Offer offerTo(snd_seq_event_t& ev, const snd_seq_addr_t& to);
  MaybeFailure deliverTo(snd_seq_event_t& ev, const snd_seq_addr_t& to);
  bool stillSubscribed(const snd_seq_addr_t& to);
  //! Waits until the reader thread learns of a change to our receivers (one connected or gone,
  //! the sequencer failed), or atMost has passed.
  void waitForNews(std::chrono::milliseconds atMost);
  PortFailure vanished() const;

  std::shared_ptr<AlsaSequencer> seq_;
  int port_;
  std::string device_;
  bool virtual_;
  snd_seq_addr_t deviceAddress_;
  int watch_;
  AlsaSubscriberRoom room_;
  //! Step 3's receivers, looked up again where the subscriptions changed since.
  void lookUpReceivers();

  //! Our port's subscribers as last looked up.
  std::vector<AlsaSequencer::Subscriber> subscribers_;
  //! The reader's count of subscription changes when subscribers_ was looked up.
  std::optional<std::uint32_t> subscribersAsOf_;
  //! The room at every receiver as last looked at.
  Footprint lastLook_{0, 0};
  std::uint32_t subscriptionChangesSeen_ = 0;
  //! What may still be sent before the subscribers' room is looked at again.
  Footprint credit_{0, 0};
  //! MIDI bytes sent through our port so far.
  std::uint64_t sentBytes_ = 0;
  //! A receiver had no room for a whole stall limit; sends fail at once until it has.
  bool stalled_ = false;
  MaybeFailure notReachedAll_;
};

}  // namespace PortkitLib::alsa
