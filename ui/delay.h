#pragma once

#include <cstdint>
#include <functional>

//! Seconds since local midnight, with a fractional part; restarts at 0 at midnight.
double SecondsSinceMidnight();

//! Waits until a reading of `clock`, rounded to a whole second (halves to even), is greater than
//! the first rounded reading + `seconds`: with `seconds` 1 that is one to two seconds. Calls `pump`
//! once per reading. A reading lower than the one before means that midnight passed: from then on
//! a day is added to every reading, so the wait ends as it would on any other day.
//! Returns false at once when `pump` does (the main window was closed); the caller must then touch
//! neither the window nor the ports.
[[nodiscard]] bool Delay(std::int32_t seconds, const std::function<bool()>& pump,
                         const std::function<double()>& clock = SecondsSinceMidnight);
