/*
 * Wakes subscribed listeners through one eventfd each, so raising the signal comes down to a small
 * write per listener. Listeners occupy slots: unsubscribing only clears the slot's flag, and its
 * descriptor stays open for the next subscriber until the destructor closes it.
 */
#include "ports/device_change_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace PortkitLib {

DeviceChangeSignal::~DeviceChangeSignal() {
  for (Listener& listener : listeners_)
    if (listener.fd >= 0) ::close(listener.fd);
}

int DeviceChangeSignal::subscribe() {
  for (Listener& listener : listeners_) {
    if (listener.subscribed.load(std::memory_order_relaxed)) continue;
    if (listener.fd < 0) {
      listener.fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (listener.fd < 0) return -1;
    }
    acknowledge(listener.fd);  // a wake meant for the slot's previous listener
    listener.subscribed.store(true, std::memory_order_release);
    return listener.fd;
  }
  return -1;
}

void DeviceChangeSignal::unsubscribe(int fd) {
  for (Listener& listener : listeners_)
    if (listener.fd == fd && fd >= 0) listener.subscribed.store(false, std::memory_order_release);
}

// The read fetches the whole count and sets it back to 0, so one call clears three notifies. With
// nothing pending it fails at once, as the descriptor is non-blocking.
void DeviceChangeSignal::acknowledge(int fd) {
  std::uint64_t count = 0;
  static_cast<void>(::read(fd, &count, sizeof count));
}

void DeviceChangeSignal::notify() noexcept {
  const std::uint64_t one = 1;
  for (Listener& listener : listeners_)
    // subscribed is set after fd, with release: a listener seen subscribed has its fd.
    if (listener.subscribed.load(std::memory_order_acquire))
      static_cast<void>(::write(listener.fd, &one, sizeof one));
}

}  // namespace PortkitLib
