#include "ports/output_sender.h"

#include <deque>
#include <mutex>
#include <utility>

namespace PortkitLib {

namespace {

struct Outgoing {
  std::string bytes;
  std::optional<ArrivalTime> arrival;
};

std::size_t costOf(const Outgoing& message) { return message.bytes.size() + OutputSender::kEntryBytes; }

std::string messagesWere(std::size_t messages) {
  return std::to_string(messages) + (messages == 1 ? " message was" : " messages were");
}

std::string notSentNote(std::size_t messages, const char* which) {
  if (messages == 0) return {};
  return " " + std::to_string(messages) + (messages == 1 ? " message " : " messages ") + which + " not sent.";
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// What the UI thread and the output thread share; everything but `changed` is guarded by mutex,
// which nobody holds while waiting on `changed`. The thread keeps it alive for as long as it
// runs, so that a sender left to end on its own stays valid.
struct OutputSender::Shared {
  enum class Phase {
    Open,      // sending what comes
    Draining,  // retired: sends what is queued, then ends
    Dropping,  // retired, abandoned or stopped by a failure of the MIDI system: sends nothing more
  };

  std::mutex mutex;
  // A message queued, the phase changed, the thread's loop ended, or the thread finished: raised
  // after the change, outside the lock or in it.
  WakeSignal changed;
  std::string deviceName;
  std::deque<Outgoing> queue;
  std::size_t queuedBytes = 0;
  Phase phase = Phase::Open;
  // A run of send failures: reported at its first, counted, and its count reported once no send
  // has failed for kFailureRunQuiet (messages that go out meanwhile do not end it).
  bool failing = false;
  std::size_t failed = 0;
  std::chrono::steady_clock::time_point lastFailure;
  std::string failingReason;           // the first failure's sentence, which the run's count repeats
  bool failingReportWaiting = false;   // its report waits in `reports`
  bool failingUnreported = false;      // its report was dropped before the user saw it
  bool refusing = false;         // in a run of refusals by a full queue
  std::size_t refused = 0;       // messages refused in that run
  bool quiet = false;            // dropped with its device: the port's own report said it all
  bool systemFailed = false;     // stopped by a failure of the MIDI system
  bool ownTurn = false;          // the sender this one follows has finished or been abandoned
  bool sending = false;          // a thread is inside the connection's send() or trySendNow()
  bool doneSending = false;      // the thread's loop has ended: it sends nothing more
  bool finished = false;
  std::vector<Report> reports;
  std::unique_ptr<OutputConnection> connection;  // the thread's; destroyed there
  std::shared_ptr<Shared> follows;               // the thread's until that sender finished
  std::shared_ptr<WakeSignal> wakeup;

  //! Whether check() holds, asked under the lock: a condition to wait for on `changed`.
  template <typename Check>
  bool holds(Check&& check) {
    std::lock_guard lock(mutex);
    return check();
  }
  void report(Report r) {
    if (quiet) return;
    reports.push_back(std::move(r));
    wakeup->notify();
  }
  //! Drops what is queued; how many messages that was.
  std::size_t dropQueue() {
    const std::size_t dropped = queue.size();
    queue.clear();
    queuedBytes = 0;
    return dropped;
  }
  //! The outcome of a send, by whichever thread made it (under the lock).
  void noteResult(const MaybeFailure& failure);
  //! Ends a run of refusals with one report of its count; `open`: the queue has room again.
  //! Made even when quiet: what the port reports about a lost device does not count these.
  void endRefusals(bool open) {
    if (!std::exchange(refusing, false)) return;
    std::string message = messagesWere(std::exchange(refused, 0)) + " not sent to the MIDI output " +
                          quoted(deviceName) + ": it had not kept up with what it was sent.";
    if (open) message += " It takes messages again.";
    reports.push_back({{ErrorCode::SendFailed, std::move(message)}});
    wakeup->notify();
  }
  //! Ends a run of send failures: one report of its count, with its reason, where it was more
  //! than the first or the first's report never reached the user. Made even when quiet, as
  //! endRefusals is.
  void endFailures() {
    if (!std::exchange(failing, false)) return;
    const std::size_t count = std::exchange(failed, 0);
    if (count < 2 && !std::exchange(failingUnreported, false)) return;
    failingUnreported = false;
    reports.push_back({{ErrorCode::SendFailed, "In all, " + messagesWere(count) + " not sent to the MIDI output " +
                                                   quoted(deviceName) + ". " + failingReason}});
    wakeup->notify();
  }
  //! Ends a run of send failures that has been quiet long enough.
  void endQuietFailures() {
    if (failing && std::chrono::steady_clock::now() - lastFailure >= kFailureRunQuiet) endFailures();
  }
  //! Drops what a sender that follows this one has waited for too long; reports the count.
  void abandonForFollower();
};

// SendFailed is reported once per run, the other codes each time; a failure of the MIDI system
// ends the sender.
void OutputSender::Shared::noteResult(const MaybeFailure& failure) {
  if (!failure) return;
  const ErrorCode code = failure->code;
  // The device of an open port went away: the port says so itself, in one report.
  if (code == ErrorCode::DeviceVanished && phase == Phase::Open) return;
  if (code == ErrorCode::MidiSystemFailure) {
    const bool wasOpen = phase == Phase::Open;
    phase = Phase::Dropping;
    systemFailed = true;
    report({{code, failure->sentence + notSentNote(dropQueue(), "waiting to go out were")}, wasOpen});
    return;
  }
  if (phase == Phase::Draining && (code == ErrorCode::SendFailed || code == ErrorCode::DeviceVanished)) {
    // The port is closed and the device refused a message (it is gone, or took nothing within the
    // connection's stall bound): the rest would not go out in time either.
    phase = Phase::Dropping;
    const std::size_t dropped = 1 + dropQueue();
    // Counted with the run only where its reason is the run's own: a count keeps its reason.
    if (failing && failure->sentence == failingReason) {
      failed += dropped;
      endFailures();
    } else {
      endFailures();
      report({{code, failure->sentence + notSentNote(dropped, "given to the output before it closed were")}});
    }
    return;
  }
  if (code != ErrorCode::SendFailed) {
    report({*failure});
    return;
  }
  lastFailure = std::chrono::steady_clock::now();
  ++failed;
  if (std::exchange(failing, true)) return;
  failingReason = failure->sentence;
  failingReportWaiting = !quiet;
  report({*failure});
}

void OutputSender::Shared::abandonForFollower() {
  if (phase == Phase::Dropping) return;
  phase = Phase::Dropping;
  if (const std::size_t dropped = dropQueue())
    report({{ErrorCode::SendFailed,
             "The MIDI output " + quoted(deviceName) + " had not taken what it was sent " +
                 std::to_string(kFollowWait.count()) + " seconds after another output was chosen: " +
                 messagesWere(dropped) + " not sent to it."}});
  changed.notify();
}

OutputSender::OutputSender(std::unique_ptr<OutputConnection> connection, DeviceRef device,
                           const OutputSender* follows, std::shared_ptr<WakeSignal> wakeup)
    : shared_(std::make_shared<Shared>()), device_(std::move(device)) {
  ui_.take();
  shared_->deviceName = device_.name;
  shared_->connection = std::move(connection);
  if (follows) shared_->follows = follows->shared_;
  shared_->ownTurn = !follows;
  shared_->wakeup = std::move(wakeup);
  thread_ = std::thread([shared = shared_] { run(shared); });
}

OutputSender::~OutputSender() {
  if (finished())
    thread_.join();
  else
    thread_.detach();
}

void OutputSender::run(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  if (s.follows) {
    // At most kFollowWait for the older sender to finish; then what it still holds is dropped,
    // and this one starts once the message it is sending has had its outcome. What it already
    // gave its MIDI system may still be on its way.
    Shared& before = *s.follows;
    const auto finished = [&] { return before.holds([&] { return before.finished; }); };
    if (!before.changed.waitFor(finished, std::chrono::steady_clock::now() + kFollowWait)) {
      {
        std::lock_guard lock(before.mutex);
        if (!before.finished) before.abandonForFollower();
      }
      before.changed.waitFor([&] { return before.holds([&] { return before.doneSending; }); },
                             std::chrono::steady_clock::time_point::max());
    }
  }
  std::unique_lock lock(s.mutex);
  s.follows.reset();
  s.ownTurn = true;
  const auto hasWork = [&] { return !s.queue.empty() || s.phase != Shared::Phase::Open; };
  for (;;) {
    // A run of failures ends once it has been quiet long enough, whether messages come or not;
    // one that a send from the UI thread started is waited for from then on.
    while (!hasWork()) {
      const bool failing = s.failing;
      const auto until = failing ? s.lastFailure + kFailureRunQuiet : std::chrono::steady_clock::time_point::max();
      lock.unlock();
      s.changed.waitFor([&] { return s.holds([&] { return hasWork() || s.failing != failing; }); }, until);
      lock.lock();
      s.endQuietFailures();
    }
    s.endQuietFailures();
    if (s.phase == Shared::Phase::Dropping || s.queue.empty()) break;
    const Outgoing message = std::move(s.queue.front());
    s.queue.pop_front();
    s.queuedBytes -= costOf(message);
    if (s.queuedBytes <= kResumeBytes) s.endRefusals(true);
    s.sending = true;
    lock.unlock();
    const auto* data = reinterpret_cast<const unsigned char*>(message.bytes.data());
    const MaybeFailure failure = message.arrival
                                     ? s.connection->sendForwarded(data, message.bytes.size(), *message.arrival)
                                     : s.connection->send(data, message.bytes.size());
    lock.lock();
    s.sending = false;
    s.noteResult(failure);
  }
  s.endFailures();
  s.doneSending = true;
  s.changed.notify();
  auto connection = std::move(s.connection);
  lock.unlock();
  const MaybeFailure closing = connection->finish();  // may wait until what was sent has left (JACK)
  lock.lock();
  // Reported before the connection goes: closing it may wait on the MIDI system that stalled.
  // After a failure of the MIDI system its own report has said what was lost.
  if (closing && !s.systemFailed) s.report({*closing});
  lock.unlock();
  connection.reset();
  lock.lock();
  s.finished = true;
  lock.unlock();
  s.changed.notify();
  s.wakeup->notify();
}

OutputSender::Handed OutputSender::hand(const unsigned char* data, std::size_t size,
                                        std::optional<ArrivalTime> arrival) {
  ui_.check("OutputSender::hand");
  {
    std::unique_lock lock(shared_->mutex);
    if (shared_->phase != Shared::Phase::Open) return Handed::Stopped;
    if (trySendNow(lock, data, size, arrival)) return Handed::Sent;
    Outgoing message{std::string(reinterpret_cast<const char*>(data), size), arrival};
    // A message larger than the whole queue still goes when it finds the queue empty: the bound
    // is on what waits, not on what one message may carry.
    if (shared_->queuedBytes > 0 && shared_->queuedBytes + costOf(message) > kCapacity) {
      ++shared_->refused;
      return std::exchange(shared_->refusing, true) ? Handed::FullAgain : Handed::Full;
    }
    shared_->queuedBytes += costOf(message);
    shared_->queue.push_back(std::move(message));
  }
  shared_->changed.notify();
  return Handed::Queued;
}

// Only while the thread is idle: nothing queued (which would go first) and no send under way (the
// connection takes one call at a time). The thread touches the connection only for a queued
// message, and only the UI thread queues, so the connection is the UI thread's until the lock is
// taken again. A message left to send() is queued first, as nothing is queued before it.
bool OutputSender::trySendNow(std::unique_lock<std::mutex>& lock, const unsigned char* data, std::size_t size,
                              std::optional<ArrivalTime> arrival) {
  Shared& s = *shared_;
  if (!s.ownTurn || s.sending || !s.queue.empty()) return false;
  s.sending = true;
  lock.unlock();
  const SentNow sent = s.connection->trySendNow(data, size, arrival);
  lock.lock();
  s.sending = false;
  if (!sent.done) return false;
  s.endQuietFailures();
  const bool wasFailing = s.failing;
  s.noteResult(sent.failure);
  // The thread's wait learns of a new run of failures, whose end it has to report.
  if (s.failing != wasFailing || s.phase != Shared::Phase::Open) s.changed.notify();
  return true;
}

bool OutputSender::deviceVanished() {
  ui_.check("OutputSender::deviceVanished");
  std::lock_guard lock(shared_->mutex);
  if (shared_->systemFailed) return false;
  return !shared_->connection || !shared_->connection->isAlive();
}

bool OutputSender::canSendOn() {
  ui_.check("OutputSender::canSendOn");
  std::lock_guard lock(shared_->mutex);
  return shared_->phase == Shared::Phase::Open && shared_->connection && shared_->connection->isAlive();
}

void OutputSender::portClosed() {
  ui_.check("OutputSender::portClosed");
  std::lock_guard lock(shared_->mutex);
  shared_->endRefusals(false);
}

void OutputSender::retire(Retire how) {
  ui_.check("OutputSender::retire");
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->phase == Shared::Phase::Open)
      shared_->phase = how == Retire::Drain ? Shared::Phase::Draining : Shared::Phase::Dropping;
    if (how == Retire::Drop) {
      shared_->quiet = true;
      // The port's own report says what became of the device; a run of failures before it is
      // still counted, with its reason, when it ends.
      if (shared_->failing && shared_->failingReportWaiting) shared_->failingUnreported = true;
      shared_->reports.clear();
    }
    // Nothing more is handed to it: the count is final.
    shared_->endRefusals(false);
  }
  shared_->changed.notify();
}

std::vector<OutputSender::Report> OutputSender::takeReports() {
  ui_.check("OutputSender::takeReports");
  std::lock_guard lock(shared_->mutex);
  shared_->failingReportWaiting = false;
  return std::exchange(shared_->reports, {});
}

bool OutputSender::finished() const {
  ui_.check("OutputSender::finished");
  std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

bool OutputSender::waitUntilFinished(std::chrono::steady_clock::time_point deadline) {
  ui_.check("OutputSender::waitUntilFinished");
  return shared_->changed.waitFor([&] { return shared_->holds([&] { return shared_->finished; }); }, deadline);
}

std::size_t OutputSender::abandon() {
  ui_.check("OutputSender::abandon");
  std::size_t dropped = 0;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->phase = Shared::Phase::Dropping;
    dropped = shared_->dropQueue() + (shared_->sending ? 1 : 0);
  }
  shared_->changed.notify();
  return dropped;
}

}  // namespace PortkitLib
