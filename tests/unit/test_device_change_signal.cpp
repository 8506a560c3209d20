/*
 * Checks that one notify wakes each subscribed listener on its own pollable descriptor, that the
 * wake lasts until that listener acknowledges it, and that a freed slot comes back without an old
 * wake.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <thread>
#include <vector>

#include "ports/device_change_signal.h"

using PortkitLib::DeviceChangeSignal;

namespace {

// With a zero timeout poll tells the state now and does not wait.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(DeviceChangeSignal, EveryListenerWakesOnceAndOnlyAfterANotify) {
  DeviceChangeSignal signal;
  const int first = signal.subscribe();
  const int second = signal.subscribe();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_FALSE(readable(first));

  // The join puts the notify before the checks, which do not wait for it.
  std::thread([&] { signal.notify(); }).join();
  ASSERT_TRUE(readable(first));
  ASSERT_TRUE(readable(second)) << "one listener's wake-up must not be taken by another";
  DeviceChangeSignal::acknowledge(first);
  EXPECT_FALSE(readable(first));
  EXPECT_TRUE(readable(second));
}

TEST(DeviceChangeSignal, AReusedSlotStartsWithoutItsPredecessorsWake) {
  DeviceChangeSignal signal;
  const int fd = signal.subscribe();
  signal.notify();
  signal.unsubscribe(fd);
  signal.notify();  // nobody listens: nothing to keep
  // The same descriptor comes back, so a wake left by the first notify would show.
  EXPECT_EQ(signal.subscribe(), fd);
  EXPECT_FALSE(readable(fd));
}

TEST(DeviceChangeSignal, RefusesListenersBeyondItsSlots) {
  DeviceChangeSignal signal;
  std::vector<int> fds;
  for (std::size_t i = 0; i < DeviceChangeSignal::kMaxListeners; ++i) fds.push_back(signal.subscribe());
  for (int fd : fds) EXPECT_GE(fd, 0);
  EXPECT_EQ(signal.subscribe(), -1);
  signal.unsubscribe(fds.back());
  // Just one slot is free again, so its descriptor must return.
  EXPECT_EQ(signal.subscribe(), fds.back());
}

}  // namespace
