#include "ports/wake_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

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
    acknowledge(fd);  // a wake meant for the slot's previous listener
    // After fd, with release: a listener that notify() sees subscribed has its fd.
    listener.state.store(kSubscribed, std::memory_order_release);
    // Pairs with the fence in notify(): either the waiter's next look at its condition sees what
    // the notifier changed, or the notifier sees the waiter subscribed. A store then a load on
    // each side, which release and acquire alone do not order.
    std::atomic_thread_fence(std::memory_order_seq_cst);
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
}

void WakeSignal::notify() noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);  // see subscribe()
  const std::uint64_t one = 1;
  for (Listener& listener : listeners_)
    if (listener.state.load(std::memory_order_acquire) == kSubscribed)
      static_cast<void>(::write(listener.fd.load(std::memory_order_relaxed), &one, sizeof one));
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
