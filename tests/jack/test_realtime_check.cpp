// Built only with SONVUE_RT_CHECK: the check that the JACK tests rely on really fires, so a broken
// hook cannot pass them silently.

#include <gtest/gtest.h>

#include <mutex>
#include <new>

#include "backends/jack/realtime_section.h"

namespace {

TEST(RealTimeCheck, AllocationOrLockInsideTheSectionAborts) {
  EXPECT_DEATH(
      {
        PortkitLib::jack::RealTimeSection realTime;
        ::operator delete(::operator new(16));
      },
      "real-time check: malloc");
  EXPECT_DEATH(
      {
        std::mutex mutex;
        PortkitLib::jack::RealTimeSection realTime;
        mutex.lock();
      },
      "real-time check: pthread_mutex_lock");
  // Outside a section both are fine.
  std::mutex mutex;
  const std::lock_guard lock(mutex);
  ::operator delete(::operator new(16));
}

}  // namespace
