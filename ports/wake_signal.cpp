#include "ports/wake_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

// Why no wake-up is lost. The notifier stores its data, then (notify) a seq_cst fence, then reads
// a listener's state and pending flag. The listener stores its state (subscribe) or clears its
// pending flag (acknowledge), then a seq_cst fence, then reads the data. A store, a fence, then a
// load on each side: the fences forbid both loads missing the other side's store, which release
// and acquire alone would not. So either the listener's look sees the data, or the notifier sees
// the listener subscribed with no wake pending and writes to its eventfd, which wakes the wait
// that follows the look. Where another notifier set the pending flag after the listener cleared
// it, that one writes: its exchange reads from the clearing store, after which the listener had
// already emptied its eventfd, so the write stays readable.
//
// A notifier that saw a slot's previous listener may still write to the slot's eventfd after a
// new listener took it: a spurious wake, which every listener allows for (it looks again).

namespace PortkitLib {

WakeSignal::~WakeSignal() {
  for (Listener& listener : listeners_)
    if (const int fd = listener.fd.load(std::memory_order_relaxed); fd >= 0) ::close(fd);
}

int WakeSignal::subscribe() {
  for (Listener& listener : listeners_) {
    int expected = kFree;
    if (!listener.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) continue;
    int fd = listener.fd.load(std::memory_order_relaxed);
    if (fd < 0) {
      fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (fd < 0) {
        listener.state.store(kFree, std::memory_order_release);
        return -1;
      }
      listener.fd.store(fd, std::memory_order_relaxed);
    }
    std::uint64_t count = 0;
    static_cast<void>(::read(fd, &count, sizeof count));  // a wake meant for the slot's previous listener
    listener.pending.store(false, std::memory_order_relaxed);
    // After fd and pending, with release: a listener that notify() sees subscribed has its fd.
    listener.state.store(kSubscribed, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);  // see the top of this file
    return fd;
  }
  return -1;
}

void WakeSignal::unsubscribe(int fd) {
  if (fd < 0) return;
  for (Listener& listener : listeners_)
    if (listener.fd.load(std::memory_order_relaxed) == fd) listener.state.store(kFree, std::memory_order_release);
}

void WakeSignal::acknowledge(int fd) {
  std::uint64_t count = 0;
  static_cast<void>(::read(fd, &count, sizeof count));
  for (Listener& listener : listeners_)
    if (listener.fd.load(std::memory_order_relaxed) == fd) listener.pending.store(false, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // see the top of this file
}

void WakeSignal::notify() noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);  // see the top of this file
  const std::uint64_t one = 1;
  for (Listener& listener : listeners_) {
    if (listener.state.load(std::memory_order_acquire) != kSubscribed) continue;
    if (listener.pending.exchange(true, std::memory_order_acq_rel)) continue;
    // Cannot fail short of a counter overflow, which one pending write at a time rules out.
    static_cast<void>(::write(listener.fd.load(std::memory_order_relaxed), &one, sizeof one));
  }
}

void WakeSignal::waitForWake(int fd, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
  const int timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, fd < 0 ? 1 : 60'000));
  if (fd < 0) {
    ::poll(nullptr, 0, timeout);
    return;
  }
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout) > 0) acknowledge(fd);
}

}  // namespace PortkitLib
