#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>

namespace PortkitLib {

//! Tells listeners on other threads that something happened, from any thread: notify() only writes
//! to eventfds made beforehand, so it never allocates, locks or blocks, and a MIDI system's own
//! threads (JACK's callbacks, an ALSA reader thread) may raise it. Each listener has an eventfd of
//! its own, so no listener takes another's wake-up. A listener either watches its eventfd (a
//! QSocketNotifier) or waits on it with waitFor().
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
  //! Empties a listener's eventfd once it has woken.
  static void acknowledge(int fd);

  //! Any thread.
  void notify() noexcept;

  //! Returns once done() holds, asking again after each notify(), or at the deadline: whether it
  //! holds then. Any thread that does not raise the signal itself. Where no listener slot is free,
  //! done() is asked every millisecond instead.
  template <typename Done>
  bool waitFor(Done&& done, std::chrono::steady_clock::time_point deadline);

 private:
  //! Waits until the listener fd (or, at -1, a millisecond) wakes or the deadline passes.
  static void waitForWake(int fd, std::chrono::steady_clock::time_point deadline);

  enum State : int { kFree, kClaimed, kSubscribed };
  struct Listener {
    std::atomic<int> fd{-1};  // made by the first claimer of the slot; fixed from then on
    std::atomic<int> state{kFree};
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
