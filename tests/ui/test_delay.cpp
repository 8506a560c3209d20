#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ui/delay.h"

namespace {

//! A clock that gives these readings in turn and stays at the last one.
struct ScriptedClock {
  std::vector<double> readings;
  std::size_t next = 0;
  double operator()() { return readings[std::min(next++, readings.size() - 1)]; }
};

struct DelayCase {
  const char* name;
  std::vector<double> readings;  // the first one is the start
  int expectedPumps;             // one per reading after the start, up to the one that ends it
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class DelayTest : public testing::TestWithParam<DelayCase> {};

TEST_P(DelayTest, EndsAfterTheFirstRoundedReadingPastStartPlusSeconds) {
  const DelayCase& c = GetParam();
  ScriptedClock clock{c.readings};
  int pumps = 0;
  std::int32_t seconds = 1;
  const bool completed = Delay(seconds, [&] { return ++pumps < 1000; }, std::ref(clock));
  EXPECT_TRUE(completed);
  EXPECT_EQ(pumps, c.expectedPumps);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, DelayTest,
    testing::Values(
        DelayCase{"StartsAt10EndsAtTheFirstReadingOf12", {10.2, 10.4, 11.0, 11.4, 11.6}, 4},
        // Halves round to the even neighbour: 10.5 starts at 10, 11.5 reads 12.
        DelayCase{"HalfRoundsDownToEvenAtStart", {10.5, 11.0, 11.5}, 2},
        // 11.5 starts at 12; 12.5 still reads 12.
        DelayCase{"HalfRoundsUpToEvenAtStart", {11.5, 12.5, 13.4, 13.6}, 3},
        // 86399.7 starts at 86400; after midnight 1.6 reads 86401.6, which rounds to 86402.
        DelayCase{"SpansMidnight", {86399.7, 86399.9, 0.2, 0.9, 1.6}, 4},
        // 86399.6 rounds up to 86400, a value the clock itself never shows.
        DelayCase{"StartsRoundedUpToMidnight", {86399.6, 0.4, 1.4, 1.5}, 3}),
    [](const testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

TEST(Delay, ReturnsFalseAtOnceWhenThePumpSaysTheWindowIsClosed) {
  ScriptedClock clock{{5.0, 5.1, 5.2, 9.0}};
  int pumps = 0;
  std::int32_t seconds = 1;
  EXPECT_FALSE(Delay(seconds, [&] { return ++pumps < 2; }, std::ref(clock)));
  EXPECT_EQ(pumps, 2);
  EXPECT_EQ(clock.next, 3u);
}

// The wall clock is set back an hour, then on by a day, while the count is shown across midnight:
// the wait goes by the monotonic clock alone and still lasts one to two seconds.
TEST(TimeOfDayClock, ReadsTheWallClockOnceAndMovesOnWithTheMonotonicClockAcrossMidnight) {
  const std::vector<double> wall{86399.1, 82799.1, 86399.1 + 86400};
  std::size_t wallReads = 0;
  auto monotonic = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
  const auto start = monotonic;
  const TimeOfDayClock clock([&] { return wall[std::min(wallReads++, wall.size() - 1)]; },
                             [&] { return monotonic; });
  std::int32_t seconds = 1;
  ASSERT_TRUE(Delay(seconds, [&] {
    monotonic += std::chrono::milliseconds(250);
    return true;
  }, std::ref(clock)));
  EXPECT_EQ(wallReads, 1u);
  EXPECT_GE(monotonic - start, std::chrono::seconds(1));
  EXPECT_LE(monotonic - start, std::chrono::seconds(2));
  EXPECT_NEAR(clock(), 0.85, 1e-6) << "restarted at 0 at midnight";
}

TEST(Delay, OnTheRealClockLastsAtLeastOneSecond) {
  // Only the lower bound: it follows from the rounding, whereas a busy machine can stretch any wait.
  const double start = SecondsSinceMidnight();
  std::int32_t seconds = 1;
  ASSERT_TRUE(Delay(seconds, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }));
  double elapsed = SecondsSinceMidnight() - start;
  if (elapsed < 0) elapsed += 86400;
  EXPECT_GE(elapsed, 0.99);
}

}  // namespace
