/*
 * Signals through a non-blocking eventfd whose counter adds up wakes until one read clears them
 * all.
 */
#include "ports/ui_wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace PortkitLib {

UiWakeup::UiWakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("eventfd failed: the output cannot wake the program");
}

UiWakeup::~UiWakeup() { ::close(fd_); }

void UiWakeup::wake() noexcept {
  const std::uint64_t one = 1;
  // A full counter would refuse the write, but the descriptor is then readable already.
  static_cast<void>(::write(fd_, &one, sizeof one));
}

void UiWakeup::acknowledge() noexcept {
  std::uint64_t count = 0;
  static_cast<void>(::read(fd_, &count, sizeof count));
}

}  // namespace PortkitLib
