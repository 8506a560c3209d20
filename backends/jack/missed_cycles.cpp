#include "backends/jack/missed_cycles.h"

#include <algorithm>
#include <utility>

namespace PortkitLib::jack {

std::uint64_t MissedCycles::cycle(jack_nframes_t start, jack_nframes_t frames) {
  const jack_nframes_t period = std::max<jack_nframes_t>(frames, 1);  // no division by 0, whatever the server says
  // Frame times wrap; their differences do not.
  if (nextStart_) {
    const auto late = static_cast<std::int32_t>(start - *nextStart_);
    if (late > 0) {
      if (missed_ == 0) runStart_ = start;
      missed_ += (static_cast<jack_nframes_t>(late) + period - 1) / period;
      lastMiss_ = start;
    }
  }
  nextStart_ = start + frames;
  if (missed_ == 0 || (start - lastMiss_ < quiet_ && start - runStart_ < longest_)) return 0;
  return std::exchange(missed_, 0);
}

}  // namespace PortkitLib::jack
