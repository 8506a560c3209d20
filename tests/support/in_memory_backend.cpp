/*
 * Plays a MIDI system in memory, so that ports can be opened, fed, held up and unplugged without a
 * server or driver. The backend and the connections it opens share one State, and its single mutex
 * guards the device lists, faults, holds and records. Bytes given to pushInput go straight to the
 * sinks registered for that device, while a sent message first passes any hold and is then
 * recorded or refused. Threads that wait, for a hold to lift or for sends to end, sleep on one
 * condition variable that each such change notifies.
 */
#include "tests/support/in_memory_backend.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace PortkitLib {

// Owned through shared_ptr by the backend and by each connection, so a connection that outlives
// the backend can still be used and closed.
struct InMemoryBackend::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a send ended, waits at a hold, or was let on
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::set<std::string> failingOpens;
  std::map<std::string, int> failingSends;
  std::map<std::string, std::size_t> holds;  // held devices, with the sends let on meanwhile
  std::map<std::string, std::size_t> waitingAtHold;
  std::set<std::string> removed;
  std::map<std::string, std::vector<InputSink*>> openInputs;
  std::map<std::string, std::vector<std::string>> sent;
  std::map<std::string, std::vector<std::optional<ArrivalTime>>> sentArrivals;  // in step with sent
  std::map<std::string, std::size_t> sendsEnded;
  std::size_t openOutputs = 0;
  std::vector<std::string> events;

  // Only removeDevice makes a name dead. A name merely left out of a new device list stays alive
  // here, and so does a virtual port that is never listed.
  bool deviceAlive(const std::string& name) const {
    std::lock_guard lock(mutex);
    return !removed.count(name);
  }
};

// Paused, it is left out of openInputs: what is pushed meanwhile reaches no sink.
class InMemoryBackend::Input : public InputConnection {
 public:
  // The sink is already registered by openInput, which holds the mutex while it constructs this
  // object. Locking here would deadlock.
  Input(std::shared_ptr<State> state, std::string name, InputSink& sink)
      : state_(std::move(state)), name_(std::move(name)), sink_(sink) {}
  ~Input() override {
    // The mutex is not recursive, so pause() has to take and release it before the lock below.
    // Once pause() returns, no push is still inside the sink, because pushInput keeps the mutex
    // while it delivers.
    pause();
    std::lock_guard lock(state_->mutex);
    state_->events.push_back("close in " + name_);
  }
  bool isAlive() override { return state_->deviceAlive(name_); }
  void pause() override {
    std::lock_guard lock(state_->mutex);
    auto& sinks = state_->openInputs[name_];
    if (const auto it = std::find(sinks.begin(), sinks.end(), &sink_); it != sinks.end()) sinks.erase(it);
  }
  bool resume() override {
    std::lock_guard lock(state_->mutex);
    auto& sinks = state_->openInputs[name_];
    // The search keeps a second resume() from registering the sink twice, which would deliver each
    // push to it twice.
    if (std::find(sinks.begin(), sinks.end(), &sink_) == sinks.end()) sinks.push_back(&sink_);
    return true;
  }

 private:
  std::shared_ptr<State> state_;
  std::string name_;
  InputSink& sink_;
};

class InMemoryBackend::Output : public OutputConnection {
 public:
  Output(std::shared_ptr<State> state, std::string name) : state_(std::move(state)), name_(std::move(name)) {}
  ~Output() override {
    std::lock_guard lock(state_->mutex);
    --state_->openOutputs;
    state_->events.push_back("close out " + name_);
  }
  MaybeFailure send(const unsigned char* data, std::size_t size) override { return record(data, size, std::nullopt); }
  MaybeFailure sendForwarded(const unsigned char* data, std::size_t size, ArrivalTime arrival) override {
    return record(data, size, arrival);
  }
  // A held device has no room: the message waits for send(), on the output thread.
  SentNow trySendNow(const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival) override {
    std::lock_guard lock(state_->mutex);
    // The check and the use of a pass happen under one lock, so another sender cannot take the
    // last pass in between.
    if (held()) return {};
    passHold();
    return {true, recordLocked(data, size, arrival)};
  }
  bool isAlive() override { return state_->deviceAlive(name_); }

 private:
  MaybeFailure record(const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival) {
    std::unique_lock lock(state_->mutex);
    waitAtHold(lock);
    return recordLocked(data, size, arrival);
  }

  // Needs the mutex held. A refused message is counted in sendsEnded but not stored: after two
  // sends of which one was refused, sentCount gives 1 and sendsEnded gives 2.
  MaybeFailure recordLocked(const unsigned char* data, std::size_t size, std::optional<ArrivalTime> arrival) {
    MaybeFailure result;
    if (auto failure = state_->failingSends.find(name_); failure != state_->failingSends.end()) {
      const auto code = static_cast<ErrorCode>(failure->second);
      result = PortFailure{code, code == ErrorCode::DeviceVanished ? "The in-memory device is gone."
                                                                   : "The in-memory device refused the message."};
    } else {
      // The explicit size keeps zero bytes inside a message, where a plain C string would end.
      state_->sent[name_].emplace_back(reinterpret_cast<const char*>(data), size);
      state_->sentArrivals[name_].push_back(arrival);
    }
    ++state_->sendsEnded[name_];
    state_->changed.notify_all();
    return result;
  }

  // Under the mutex: a held device lets no send on.
  bool held() const {
    const auto hold = state_->holds.find(name_);
    return hold != state_->holds.end() && hold->second == 0;
  }
  // Under the mutex: a send goes on, using one of the passes a hold was given.
  void passHold() {
    // Call only when held() is false. The count is unsigned, so taking a pass from a hold that has
    // none would wrap to a huge number and open the hold.
    if (const auto hold = state_->holds.find(name_); hold != state_->holds.end()) --hold->second;
  }

  void waitAtHold(std::unique_lock<std::mutex>& lock) {
    if (held()) {
      // Counted before the notify, so that waitForHeldSend finds this sender when it wakes.
      ++state_->waitingAtHold[name_];
      state_->changed.notify_all();
      // Waiting releases the mutex, which lets letThrough in. If two senders wait and one pass is
      // given, the first to wake uses it before unlocking, and the other finds the hold closed
      // again and sleeps on.
      state_->changed.wait(lock, [&] { return !held(); });
      --state_->waitingAtHold[name_];
    }
    passHold();
  }

  std::shared_ptr<State> state_;
  std::string name_;
};

InMemoryBackend::InMemoryBackend(std::vector<std::string> inputs, std::vector<std::string> outputs)
    : state_(std::make_shared<State>()) {
  state_->inputs = std::move(inputs);
  state_->outputs = std::move(outputs);
}

InMemoryBackend::~InMemoryBackend() = default;

void InMemoryBackend::setInputDevices(std::vector<std::string> names) {
  std::lock_guard lock(state_->mutex);
  // Listing a removed name again brings it back, also for connections opened before the removal.
  for (const auto& name : names) state_->removed.erase(name);
  state_->inputs = std::move(names);
}

void InMemoryBackend::setOutputDevices(std::vector<std::string> names) {
  std::lock_guard lock(state_->mutex);
  for (const auto& name : names) state_->removed.erase(name);
  state_->outputs = std::move(names);
}

void InMemoryBackend::setOpenFails(const std::string& name, bool fails) {
  std::lock_guard lock(state_->mutex);
  if (fails)
    state_->failingOpens.insert(name);
  else
    state_->failingOpens.erase(name);
}

void InMemoryBackend::setSendFailure(const std::string& name, int code) {
  std::lock_guard lock(state_->mutex);
  if (code == 0)
    state_->failingSends.erase(name);
  else
    state_->failingSends[name] = code;
}

void InMemoryBackend::holdSends(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  // A device that is already held keeps the passes it has left.
  state_->holds.try_emplace(name, 0);
}

// With a count, that many more sends go on and the hold stays: after 2, two sends pass and the
// third waits. Without a count the hold ends.
void InMemoryBackend::letThrough(const std::string& name, std::optional<std::size_t> count) {
  {
    std::lock_guard lock(state_->mutex);
    // Adding creates a missing entry, so a count for a device with no hold starts one that closes
    // after that many sends.
    if (count)
      state_->holds[name] += *count;
    else
      state_->holds.erase(name);
  }
  state_->changed.notify_all();
}

bool InMemoryBackend::waitForHeldSend(const std::string& name, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    const auto waiting = state_->waitingAtHold.find(name);
    return waiting != state_->waitingAtHold.end() && waiting->second > 0;
  });
}

void InMemoryBackend::removeDevice(const std::string& name) {
  {
    std::lock_guard lock(state_->mutex);
    state_->removed.insert(name);
    std::erase(state_->inputs, name);
    std::erase(state_->outputs, name);
  }
  // Notified after the mutex is released, so a listener that asks for the device names from within
  // the call does not deadlock.
  deviceChanges()->notify();
}

// Delivers on the caller's thread with the mutex held, so a sink must not call back into this
// backend or open, pause or close one of its connections from here.
void InMemoryBackend::pushInput(const std::string& device, const std::string& bytes,
                                std::optional<ArrivalTime> arrival) {
  std::lock_guard lock(state_->mutex);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (InputSink* sink : state_->openInputs[device]) {
    if (arrival)
      sink->receiveBytesAt(data, bytes.size(), *arrival);
    else
      sink->receiveBytes(data, bytes.size());
  }
}

std::vector<std::string> InMemoryBackend::sent(const std::string& device) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sent.find(device);
  return it == state_->sent.end() ? std::vector<std::string>{} : it->second;
}

std::size_t InMemoryBackend::sentCount(const std::string& device) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sent.find(device);
  return it == state_->sent.end() ? 0 : it->second.size();
}

std::vector<std::optional<ArrivalTime>> InMemoryBackend::sentArrivals(const std::string& device) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sentArrivals.find(device);
  return it == state_->sentArrivals.end() ? std::vector<std::optional<ArrivalTime>>{} : it->second;
}

// Leaves sendsEnded alone. After three sends and a clear, the next one is still waited for with a
// count of 4.
void InMemoryBackend::clearSent() {
  std::lock_guard lock(state_->mutex);
  state_->sent.clear();
  state_->sentArrivals.clear();
}

std::size_t InMemoryBackend::sendsEnded(const std::string& device) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sendsEnded.find(device);
  return it == state_->sendsEnded.end() ? 0 : it->second;
}

// The count is the total since the backend was made, refused sends included, not the number still
// to come. Returns false if the timeout passes first.
bool InMemoryBackend::waitForSendsEnded(const std::string& device, std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->sendsEnded[device] >= count; });
}

std::vector<std::string> InMemoryBackend::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::size_t InMemoryBackend::openOutputs() const {
  std::lock_guard lock(state_->mutex);
  return state_->openOutputs;
}

bool InMemoryBackend::isInputOpen(const std::string& device) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->openInputs.find(device);
  // An entry can exist with no sinks, after a pause or a push to an unopened device, so finding
  // the name is not enough.
  return it != state_->openInputs.end() && !it->second.empty();
}

std::vector<std::string> InMemoryBackend::inputDeviceNames() {
  std::lock_guard lock(state_->mutex);
  return state_->inputs;
}

std::vector<std::string> InMemoryBackend::outputDeviceNames() {
  std::lock_guard lock(state_->mutex);
  return state_->outputs;
}

namespace {
// A failure that was set wins even over a virtual port, which otherwise opens without being
// listed.
bool exists(const std::set<std::string>& failingOpens, const DeviceRef& device, const std::vector<std::string>& listed) {
  if (failingOpens.count(device.name)) return false;
  return device.isVirtual || std::find(listed.begin(), listed.end(), device.name) != listed.end();
}
}  // namespace

OrFailure<std::unique_ptr<InputConnection>> InMemoryBackend::openInput(const DeviceRef& device, InputSink& sink) {
  std::lock_guard lock(state_->mutex);
  if (!exists(state_->failingOpens, device, state_->inputs)) return PortFailure{ErrorCode::Notice, "no such device"};
  // Registered at once, so input flows without a resume(). The sink is not owned and has to
  // outlive the connection.
  state_->openInputs[device.name].push_back(&sink);
  state_->events.push_back("open in " + device.name);
  return std::make_unique<Input>(state_, device.name, sink);
}

OrFailure<std::unique_ptr<OutputConnection>> InMemoryBackend::openOutput(const DeviceRef& device) {
  std::lock_guard lock(state_->mutex);
  if (!exists(state_->failingOpens, device, state_->outputs)) return PortFailure{ErrorCode::Notice, "no such device"};
  state_->events.push_back("open out " + device.name);
  // Balanced by the decrement in the destructor of Output, so the count falls when the caller
  // drops the connection.
  ++state_->openOutputs;
  return std::make_unique<Output>(state_, device.name);
}

}  // namespace PortkitLib
