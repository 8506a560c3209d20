#pragma once

namespace PortkitLib {

//! Wakes the UI thread from another thread: an eventfd that a QSocketNotifier on the UI thread
//! watches. Held through a shared_ptr by every thread that may write to it, so that a thread which
//! outlives the port it woke still writes to an open descriptor.
class UiWakeup {
 public:
  UiWakeup();
  ~UiWakeup();
  UiWakeup(const UiWakeup&) = delete;
  UiWakeup& operator=(const UiWakeup&) = delete;

  //! Readable after wake() until acknowledged.
  int fd() const { return fd_; }
  //! Any thread; never blocks.
  void wake() noexcept;
  //! UI thread, once woken.
  void acknowledge() noexcept;

 private:
  int fd_;
};

}  // namespace PortkitLib
