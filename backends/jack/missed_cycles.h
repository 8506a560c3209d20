#pragma once

#include <jack/types.h>

#include <cstdint>
#include <optional>

namespace PortkitLib::jack {

//! Tells the server's cycles that our process callback did not run in, from the frame each of our
//! cycles starts at (jack_last_frame_time): the server's clock moves on by a period with every
//! cycle it runs, ours or not, so a cycle of ours that starts later than the one before it ended
//! follows cycles we missed. A clock that stands still or goes back misses nothing.
//!
//! Misses gather into runs: a miss within `quiet` frames of the one before belongs to its run. A
//! run ends, and is told with its count, once `quiet` frames of cycles have passed without a
//! miss, or once it has lasted `longest` frames, so that a machine that keeps missing is told of.
//! Process thread only; it allocates nothing.
class MissedCycles {
 public:
  MissedCycles(jack_nframes_t quiet, jack_nframes_t longest) : quiet_(quiet), longest_(longest) {}

  //! A cycle of ours that starts at frame `start` and is `frames` long: the count of the run that
  //! ended with it, 0 when none did.
  std::uint64_t cycle(jack_nframes_t start, jack_nframes_t frames);

 private:
  jack_nframes_t quiet_;
  jack_nframes_t longest_;
  std::optional<jack_nframes_t> nextStart_;  //!< where our next cycle starts when none is missed
  std::uint64_t missed_ = 0;                 //!< in the run under way; 0 when none is
  jack_nframes_t runStart_ = 0;
  jack_nframes_t lastMiss_ = 0;
};

}  // namespace PortkitLib::jack
