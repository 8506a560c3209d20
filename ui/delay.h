#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

//! Seconds since local midnight, with a fractional part, that only ever go forward: the time of
//! day is read from the wall clock once, when the clock is made, and moved on by the monotonic
//! clock from then on. Setting the system time or a time-sync step therefore neither ends nor
//! stretches a wait on it. Like the wall clock it restarts at 0 every 24 hours, at the midnight
//! it counts from.
class TimeOfDayClock {
 public:
  using Monotonic = std::function<std::chrono::steady_clock::time_point()>;

  explicit TimeOfDayClock(const std::function<double()>& wallSecondsSinceMidnight = WallSecondsSinceMidnight,
                          Monotonic monotonic = std::chrono::steady_clock::now);

  double operator()() const;

  //! The local time of day from the system clock, which may jump either way.
  static double WallSecondsSinceMidnight();

 private:
  double startOfDay_;
  std::chrono::steady_clock::time_point start_;
  Monotonic monotonic_;
};

//! The program's one TimeOfDayClock, made at its first reading.
double SecondsSinceMidnight();

//! Waits until a reading of `clock`, rounded to a whole second (halves to even), is greater than
//! the first rounded reading + `seconds`: with `seconds` 1 that is one to two seconds. Calls `pump`
//! once per reading. A reading lower than the one before means that midnight passed: from then on
//! a day is added to every reading, so the wait ends as it would on any other day.
//! Returns false at once when `pump` does (the main window was closed); the caller must then touch
//! neither the window nor the ports.
[[nodiscard]] bool Delay(std::int32_t seconds, const std::function<bool()>& pump,
                         const std::function<double()>& clock = SecondsSinceMidnight);
