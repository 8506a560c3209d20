#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace PortkitLib {

//! Tells the ports that an open device may have gone away or the MIDI system may have stopped
//! answering; they then ask their connection's isAlive(). The backend raises it from whatever
//! thread learns of the change (JACK's callbacks, an ALSA reader thread): notify() only writes to
//! eventfds made beforehand, so it never allocates, locks or blocks. Each listener has an eventfd
//! of its own, so no listener takes another's wake-up.
class DeviceChangeSignal {
 public:
  static constexpr std::size_t kMaxListeners = 16;

  DeviceChangeSignal() = default;
  ~DeviceChangeSignal();
  DeviceChangeSignal(const DeviceChangeSignal&) = delete;
  DeviceChangeSignal& operator=(const DeviceChangeSignal&) = delete;

  //! A listener's eventfd: readable after the next notify() until acknowledged. -1 when every
  //! listener slot is taken or no eventfd can be made. UI thread.
  int subscribe();
  //! Gives a listener's eventfd back. It stays open (a notify() under way may still write to it)
  //! and serves the next listener. UI thread.
  void unsubscribe(int fd);
  //! Empties a listener's eventfd once it has woken. UI thread.
  static void acknowledge(int fd);

  //! Any thread.
  void notify() noexcept;

 private:
  struct Listener {
    int fd = -1;  // made by the first subscribe() of the slot; fixed from then on
    std::atomic<bool> subscribed{false};
  };
  std::array<Listener, kMaxListeners> listeners_;
};

}  // namespace PortkitLib
