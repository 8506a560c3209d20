/*
 * Measures a wait against a time of day that a monotonic clock moves on, running the caller's pump
 * between readings.
 */
#include "ui/delay.h"

#include <QTime>

#include <cmath>

namespace {
constexpr double kSecondsPerDay = 86400.0;
}  // namespace

// start_ is declared before monotonic_, so the parameter is called before it is moved from.
TimeOfDayClock::TimeOfDayClock(const std::function<double()>& wallSecondsSinceMidnight, Monotonic monotonic)
    : startOfDay_(wallSecondsSinceMidnight()), start_(monotonic()), monotonic_(std::move(monotonic)) {}

double TimeOfDayClock::operator()() const {
  const std::chrono::duration<double> elapsed = monotonic_() - start_;
  return std::fmod(startOfDay_ + elapsed.count(), kSecondsPerDay);
}

double TimeOfDayClock::WallSecondsSinceMidnight() { return QTime::currentTime().msecsSinceStartOfDay() / 1000.0; }

double SecondsSinceMidnight() {
  static const TimeOfDayClock clock;
  return clock();
}

bool Delay(std::int32_t seconds, const std::function<bool()>& pump, const std::function<double()>& clock) {
  double previous = clock();
  double daysPassed = 0;
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  const double start = std::nearbyint(previous);
  const double end = start + seconds;
  for (;;) {
    const double reading = clock();
    // From 86399.2 with `seconds` 1 the end is 86400; a reading of 0.6 after midnight counts as
    // 86400.6, rounds to 86401 and ends the wait.
    if (reading < previous) daysPassed += kSecondsPerDay;
    previous = reading;
    const double rounded = std::nearbyint(reading + daysPassed);
    // Tested before the end is, so a false from the pump wins even when the time is up.
    if (!pump()) return false;
    if (rounded > end) return true;
  }
}
