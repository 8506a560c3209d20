#pragma once

#include <pthread.h>

#include <atomic>

namespace PortkitLib {

//! One thread's part in the program, as docs/threads.md lists them: the thread that plays it is
//! recorded when that thread takes it up, and the members whose comment names that thread check
//! it on entry. The checks are made in builds with SONVUE_THREAD_CHECKS (the test builds); in the
//! others these calls do nothing. A failed check aborts the program with a message that names the
//! member and the thread it expected. Nothing here allocates, locks or blocks: JACK's process
//! thread takes its role every cycle.
class ThreadRole {
 public:
  //! name: the thread as the message names it, e.g. "the UI thread".
  explicit constexpr ThreadRole([[maybe_unused]] const char* name) noexcept
#ifdef SONVUE_THREAD_CHECKS
      : name_(name)
#endif
  {
  }
  ThreadRole(const ThreadRole&) = delete;
  ThreadRole& operator=(const ThreadRole&) = delete;

#ifdef SONVUE_THREAD_CHECKS
  //! The calling thread plays the role from now on.
  void take() noexcept { thread_.store(::pthread_self(), std::memory_order_relaxed); }
  //! Aborts unless the calling thread plays the role.
  void check(const char* member) const noexcept {
    if (!playedHere()) failed(member, false);
  }
  //! Aborts if the calling thread plays the role: for a member that would wait on that thread.
  void checkNot(const char* member) const noexcept {
    if (playedHere()) failed(member, true);
  }

 private:
  bool playedHere() const noexcept {
    const pthread_t thread = thread_.load(std::memory_order_relaxed);
    return thread != pthread_t{} && ::pthread_equal(thread, ::pthread_self());
  }
  [[noreturn]] void failed(const char* member, bool there) const noexcept;

  const char* name_;
  std::atomic<pthread_t> thread_{};
#else
  void take() noexcept {}
  void check(const char*) const noexcept {}
  void checkNot(const char*) const noexcept {}
#endif
};

}  // namespace PortkitLib
