#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>

namespace PortkitLib {

//! The program's one way to say "something changed" to another thread: a thread that waits
//! (waitFor, with a deadline where it polls), the UI thread (a QSocketNotifier on a listener's
//! eventfd), a poll() loop (the same eventfd among its others).
//!
//! notify() only writes to eventfds made beforehand, so it never allocates, locks or blocks: any
//! thread may raise it, JACK's process and callback threads and an ALSA reader thread included.
//! Each listener has an eventfd of its own, so no listener takes another's wake-up, and notify()
//! writes only to a listener that has none pending: nobody listening, or a wake not yet taken,
//! costs no system call.
//!
//! The rule that loses no wake-up: the notifier publishes its data, then calls notify(); the
//! listener subscribes (or acknowledges its last wake), then looks at the data, then waits on its
//! eventfd. See wake_signal.cpp for why the memory orders make that hold.
class WakeSignal {
 public:
  static constexpr std::size_t kMaxListeners = 32;

  WakeSignal() = default;
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  //! A listener's eventfd: readable after the next notify() until acknowledged. -1 when every
  //! listener slot is taken or no eventfd can be made. Any thread.
  int subscribe();
  //! Gives a listener's eventfd back. It stays open (a notify() under way may still write to it)
  //! and serves the next listener. Any thread.
  void unsubscribe(int fd);
  //! Takes a listener's wake, before it looks at what changed: the next notify() wakes it again.
  //! The listener's thread.
  void acknowledge(int fd);

  //! Any thread.
  void notify() noexcept;

  //! Returns once done() holds, asking again after each notify(), or at the deadline: whether it
  //! holds then. Any thread that does not raise the signal itself. Where no listener slot is free,
  //! done() is asked every millisecond instead.
  template <typename Done>
  bool waitFor(Done&& done, std::chrono::steady_clock::time_point deadline);

 private:
  //! Waits until the listener fd (or, at -1, a millisecond) wakes or the deadline passes, and
  //! acknowledges the wake.
  void waitForWake(int fd, std::chrono::steady_clock::time_point deadline);

  enum State : int { kFree, kClaimed, kSubscribed };
  struct Listener {
    std::atomic<int> fd{-1};  // made by the first claimer of the slot; fixed from then on
    std::atomic<int> state{kFree};
    std::atomic<bool> pending{false};  // written to and not yet acknowledged
  };
  std::array<Listener, kMaxListeners> listeners_;
};

template <typename Done>
bool WakeSignal::waitFor(Done&& done, std::chrono::steady_clock::time_point deadline) {
  // Subscribed before the first look: a notify() after it wakes the wait below.
  const int fd = subscribe();
  bool held;
  while (!(held = done()) && std::chrono::steady_clock::now() < deadline) waitForWake(fd, deadline);
  if (fd >= 0) unsubscribe(fd);
  return held;
}

}  // namespace PortkitLib
