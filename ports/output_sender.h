#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ports/midi_backend.h"
#include "ports/port_codes.h"
#include "ports/thread_role.h"
#include "ports/wake_signal.h"

namespace PortkitLib {

//! The output thread of one open output connection. The UI thread hands it whole messages and
//! returns at once. A message that finds the thread idle and nothing queued goes out at once from
//! the UI thread when the receiver has room for it (the connection's trySendNow()); any other is
//! queued, and the thread gives those to the connection one at a time, in the order they came,
//! each once, and waits there whenever the connection's send() waits for the receiver's room. So
//! the thread is woken only for what has to wait, and a message never overtakes one queued
//! before it.
//!
//! The queue holds at most kCapacity bytes. A message that finds it full is refused. The first
//! refusal of a run is for the caller to report (Handed::Full); the run lasts until the queue has
//! drained to kResumeBytes or the sender is retired, and then one report says how many messages
//! it refused. A send that fails is reported at the first of a run of failures, which lasts
//! until none has failed for kFailureRunQuiet (messages that go out meanwhile do not end it); then
//! one report says how many failed in all, and why, in the first failure's words. What the thread has to tell waits in takeReports(),
//! and the thread wakes the UI thread through the WakeSignal it was given; it never calls into Qt.
//!
//! retire() ends the sender: the thread sends what is queued (Drain) or drops it (Drop), then
//! lets the connection finish (it may wait until what was sent has left, and reports what never
//! will) and destroys it on its own thread, and ends. Drop is for a device that went away or a
//! MIDI system that failed: the port reports that itself, so the sender reports nothing more but
//! the counts of a run of refusals and of a run of failed sends, each with its reason. All members are for the UI
//! thread; none of them waits for the device.
class OutputSender {
 public:
  //! Eight 1 MiB SysEx dumps, or some 160,000 channel messages (each counts its bytes and
  //! kEntryBytes): more than a receiver that keeps up ever lets build up. One that fills it has
  //! taken nothing for a long while.
  static constexpr std::size_t kCapacity = std::size_t{8} << 20;
  //! What the queue keeps for each message besides its bytes.
  static constexpr std::size_t kEntryBytes = sizeof(std::string) + sizeof(std::optional<ArrivalTime>);
  //! A run of refusals ends once the queue holds no more than this: half of it has room again, so
  //! a queue kept full by a sender faster than its receiver makes one run, not one per message
  //! drained.
  static constexpr std::size_t kResumeBytes = kCapacity / 2;
  //! How long a new sender waits for the one it follows to finish before it drops what that one
  //! still holds: what a musician waits after choosing another output.
  static constexpr auto kFollowWait = std::chrono::seconds(2);
  //! A run of send failures ends when no send has failed for this long; its count is reported
  //! then. Long enough that a receiver refusing every few messages makes one run.
  static constexpr auto kFailureRunQuiet = std::chrono::seconds(2);

  struct Report {
    PortFailure failure;
    //! The MIDI system stopped answering: this sender sends nothing more.
    bool systemFailed = false;
  };

  enum class Handed {
    Sent,       //!< gone out at once, or failed there (a report is on its way)
    Queued,
    Full,       //!< not sent: the queue is full; the first refusal of a run, to report
    FullAgain,  //!< not sent: the queue is still full; counted in the run's closing report
    Stopped,    //!< not sent: the MIDI system failed (a report with systemFailed is on its way)
  };
  enum class Retire { Drain, Drop };

  //! Starts the output thread. It sends nothing before `follows` (the port's sender before this
  //! one, or null) has finished: a new connection never overtakes or interleaves with what an
  //! older one still had to send. One that has not finished within kFollowWait is abandoned:
  //! what it still holds is dropped and reported by it, and this one starts once the message
  //! that one is sending, if any, has had its outcome.
  OutputSender(std::unique_ptr<OutputConnection> connection, DeviceRef device, const OutputSender* follows,
               std::shared_ptr<WakeSignal> wakeup);
  //! Joins a thread that has finished. One that has not (abandon()) is left to end on its own.
  ~OutputSender();
  OutputSender(const OutputSender&) = delete;
  OutputSender& operator=(const OutputSender&) = delete;

  //! Sends or queues one complete message; one forwarded from an input goes with its arrival time.
  Handed hand(const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival = std::nullopt);
  //! Whether the device went away, as the connection tells. A sender that a failure of the MIDI
  //! system stopped says so in its own report instead.
  bool deviceVanished();
  //! Whether it can send on: not retired or stopped, and its device still there.
  bool canSendOn();
  const DeviceRef& device() const { return device_; }

  //! The port closed: nothing more is handed to it for now, so a run of refusals is counted now
  //! (retire() may come later, from the event loop).
  void portClosed();
  void retire(Retire how);
  //! Reports made since the last call, oldest first.
  std::vector<Report> takeReports();
  //! The thread has ended; it reports nothing after that.
  bool finished() const;
  //! Waits until finished() or the deadline; whether it finished.
  bool waitUntilFinished(std::chrono::steady_clock::time_point deadline);
  //! Drops what is queued, for a sender that did not finish in time; returns how many messages
  //! will not go out (the one being sent counted). The thread ends once that send returns.
  std::size_t abandon();

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared);
  //! hand()'s way out for a message that may go at once; false if it has to be queued.
  bool trySendNow(std::unique_lock<std::mutex>& lock, const unsigned char* data, std::size_t size,
                  std::optional<ArrivalTime> arrival);

  std::shared_ptr<Shared> shared_;
  DeviceRef device_;
  //! The thread that made the sender; the members check it.
  ThreadRole ui_{"the UI thread"};
  std::thread thread_;
};

}  // namespace PortkitLib
