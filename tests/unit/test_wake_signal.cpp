/*
 * Exercises WakeSignal through its descriptors and through waitFor. The descriptor tests
 * subscribe, notify and then poll without waiting to see which listeners hold a wake. The waitFor
 * tests count how often the condition is asked, which tells a sleeping waiter from one that keeps
 * looking.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ports/wake_signal.h"

using PortkitLib::WakeSignal;

namespace {

// The zero timeout makes this a look, not a wait, and nothing is read, so a pending wake stays
// pending. A negative fd is ignored by poll and gives false.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(WakeSignal, EveryListenerWakesOnceAndOnlyAfterANotify) {
  WakeSignal signal;
  const int first = signal.subscribe();
  const int second = signal.subscribe();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_FALSE(readable(first));

  // Joining first means notify has returned before the descriptors are looked at, so the checks
  // need no waiting.
  std::thread([&] { signal.notify(); }).join();
  ASSERT_TRUE(readable(first));
  ASSERT_TRUE(readable(second)) << "one listener's wake-up must not be taken by another";
  signal.acknowledge(first);
  EXPECT_FALSE(readable(first));
  EXPECT_TRUE(readable(second));
}

TEST(WakeSignal, AReusedSlotStartsWithoutItsPredecessorsWake) {
  WakeSignal signal;
  const int fd = signal.subscribe();
  signal.notify();
  signal.unsubscribe(fd);
  signal.notify();  // nobody listens: nothing to keep
  // The first notify was never acknowledged; getting the same descriptor back unreadable shows
  // that its wake ended with the subscription.
  EXPECT_EQ(signal.subscribe(), fd);
  EXPECT_FALSE(readable(fd));
}

TEST(WakeSignal, RefusesListenersBeyondItsSlots) {
  WakeSignal signal;
  std::vector<int> fds;
  for (std::size_t i = 0; i < WakeSignal::kMaxListeners; ++i) fds.push_back(signal.subscribe());
  for (int fd : fds) EXPECT_GE(fd, 0);
  EXPECT_EQ(signal.subscribe(), -1);
  // With every slot taken, freeing one leaves a single choice, so the next subscribe must return
  // that same descriptor.
  signal.unsubscribe(fds.back());
  EXPECT_EQ(signal.subscribe(), fds.back());
}

// A waiter sleeps until a notify: done() is asked before the wait and once after the wake, not
// over and over while the other thread takes its time.
TEST(WakeSignal, WaitForAsksAgainOnlyWhenNotified) {
  WakeSignal signal;
  std::atomic<bool> ready{false};
  int asked = 0;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ready = true;
    signal.notify();
  });
  // The deadline is an hour off, so a true result within the test's run comes from the notify. The
  // count is 1 if ready was already set at the first look, otherwise 2.
  const bool held = signal.waitFor([&] { return ++asked, ready.load(); },
                                   std::chrono::steady_clock::now() + std::chrono::hours(1));
  other.join();
  EXPECT_TRUE(held);
  EXPECT_LE(asked, 2);
}

TEST(WakeSignal, WaitForEndsAtTheDeadlineAndFallsBackToLookingWhenNoSlotIsFree) {
  WakeSignal signal;
  EXPECT_FALSE(signal.waitFor([] { return false; }, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));

  std::vector<int> taken;
  for (std::size_t i = 0; i < WakeSignal::kMaxListeners; ++i) taken.push_back(signal.subscribe());
  int asked = 0;
  // The condition is false twice and true on the third look, with every slot taken.
  EXPECT_TRUE(signal.waitFor([&] { return ++asked == 3; }, std::chrono::steady_clock::now() + std::chrono::hours(1)))
      << "no notify comes: it must look again on its own";
}

}  // namespace
