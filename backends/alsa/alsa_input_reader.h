#pragma once

#include "ports/wake_signal.h"
#include "ports/midi_backend.h"
#include "ports/thread_role.h"

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace PortkitLib::alsa {

//! The thread that reads everything the kernel delivers to the program's sequencer client: MIDI
//! events for our input ports, handed to the sink routed to each port, and the System Announce
//! events that tell which watched devices went away or were disconnected from our port, and when
//! the subscriptions to our ports changed. Per event it neither allocates nor locks:
//! routes and watches are fixed tables of atomics, the decoder and the error text are made once.
//!
//! An input overrun (the kernel dropped events because our input buffer was full) reaches every
//! routed sink through receiveError with ErrorCode::InputOverrun: the first at once, later ones
//! of the same flood gathered into one report a second.
class AlsaInputReader {
 public:
  //! controlPort: a port of ours subscribed to System Announce; it also takes the echo events
  //! that unroute() waits for. deviceChanges is raised when a client or port goes away, a
  //! connection is removed, or reading fails.
  AlsaInputReader(snd_seq_t* seq, int ownClient, int controlPort,
                  std::shared_ptr<WakeSignal> deviceChanges);
  ~AlsaInputReader();
  AlsaInputReader(const AlsaInputReader&) = delete;
  AlsaInputReader& operator=(const AlsaInputReader&) = delete;

  //! Starts the thread, or says why it cannot. UI thread.
  MaybeFailure start();

  //! Hands events that arrive at our port `port` to sink from now on. UI thread.
  void route(int port, InputSink& sink);
  //! Stops handing events of that port to its sink. When this returns the sink is not being
  //! called and never will be again, and events the port received before are all read (so a
  //! later port of the same number gets none of them). UI thread; call after deleting the port,
  //! or to pause it: its events are dropped until it is routed again.
  void unroute(int port);

  //! Returns once the reader has handled every event the kernel had queued for us when it was
  //! called: true then; false at once when that cannot be told (our input FIFO is full, the
  //! sequencer failed), or after a bound. Any thread other than the reader's.
  bool sync();

  //! Raised whenever the reader has read something another thread may wait for: an echo for
  //! sync(), a device that went, a subscription to or from our ports that came or went, a
  //! failure. Output threads wait on it for their receivers' room, to look again at once then.
  WakeSignal& progress() { return progress_; }

  //! Watches the connection between a device's address and our port `ownPort` for the device
  //! going away or the connection being removed (by anyone, e.g. `aconnect -d`); returns a watch
  //! id, or -1 when all watches are taken. UI thread.
  int watch(int client, int port, int ownPort);
  //! Frees the watch for a later watch(). Any thread (an output ends on its own thread).
  void unwatch(int id);
  //! Whether the watched device went away or was disconnected. Any thread.
  bool gone(int id) const;

  //! Counts the changes seen to subscriptions from our ports, and the input overruns, which may
  //! have dropped the announcement of one: who our output reaches may have changed when this
  //! does. Any thread.
  std::uint32_t subscriptionChanges() const { return subscriptionChanges_.load(std::memory_order_acquire); }

  //! Whether reading from the sequencer failed; then nothing more is read. Any thread.
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  static constexpr int kMaxWatches = 64;

 private:
  struct Watch {
    std::atomic<int> address{-1};  // client << 8 | port, -1 when free
    std::atomic<int> ownPort{-1};
    std::atomic<bool> gone{false};
  };

  void run();
  void readAvailable();
  void dispatch(const snd_seq_event_t& ev);
  void deliver(InputSink& sink, const snd_seq_event_t& ev);
  void onControlEvent(const snd_seq_event_t& ev);
  void noteEcho(std::uint32_t ticket);
  void markGone(int client, int port);  // port -1: every port of the client
  void onUnsubscribed(const snd_seq_connect_t& connection);
  void noteOverrun();
  void reportOverruns();
  //! Reports report_, with its sentence as formatted.
  void reportToAll(ErrorCode code, const char* format, ...);
  void fail(const char* what, int err);
  int pollTimeoutMs() const;
  int ownInputRoom() const;

  snd_seq_t* seq_;
  const int ownClient_;
  const int controlPort_;
  const std::shared_ptr<WakeSignal> deviceChanges_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  WakeSignal stop_;  //!< raised once stopping_ is set
  int stopFd_ = -1;  //!< the reader's listener of stop_, among its poll descriptors
  std::atomic<bool> failed_{false};
  std::atomic<std::uint32_t> subscriptionChanges_{0};

  // Shared between the reader and the threads that open and close ports; see unroute() for the
  // hand-shake.
  std::array<std::atomic<InputSink*>, 256> routes_{};
  std::array<Watch, kMaxWatches> watches_{};
  std::atomic<bool> dispatching_{false};
  std::atomic<std::uint32_t> echoesSeen_{0};  // the latest ticket read back
  std::atomic<std::uint32_t> echoesSent_{0};  // tickets handed out, by any thread
  WakeSignal progress_;

  ThreadRole ui_{"the UI thread"};  // the thread that made the reader
  ThreadRole reader_{"the ALSA reader thread"};

  // The reader's own.
  snd_midi_event_t* decoder_ = nullptr;
  std::array<unsigned char, 64> decoded_{};
  PortFailure report_{ErrorCode::Notice, {}};  // the sentence's capacity reserved up front
  int unreportedOverruns_ = 0;
  std::chrono::steady_clock::time_point nextOverrunReport_{};
};

}  // namespace PortkitLib::alsa
