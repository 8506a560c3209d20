// Which of JACK's cycles our process callback missed, from the frame each of ours starts at, and
// how the misses gather into runs that are each told once with their count.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "backends/jack/missed_cycles.h"

using PortkitLib::jack::MissedCycles;

namespace {

constexpr jack_nframes_t kQuiet = 100;
constexpr jack_nframes_t kLongest = 300;

struct Cycle {
  jack_nframes_t start;
  jack_nframes_t frames;
};

struct Told {
  jack_nframes_t at;  // the start of the cycle that told
  std::uint64_t missed;
  bool operator==(const Told&) const = default;
};

void PrintTo(const Told& told, std::ostream* out) { *out << told.missed << " at " << told.at; }

// `count` cycles from `from`, one every `step` frames.
std::vector<Cycle> every(jack_nframes_t from, int count, jack_nframes_t step, jack_nframes_t frames = 10) {
  std::vector<Cycle> out;
  for (int i = 0; i < count; ++i) out.push_back({from + static_cast<jack_nframes_t>(i) * step, frames});
  return out;
}

std::vector<Cycle> operator+(std::vector<Cycle> a, const std::vector<Cycle>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* what;
  std::vector<Cycle> cycles;
  std::vector<Told> told;
};

TEST(MissedCycles, RunsAreToldOnceWithTheirCount) {
  const Case cases[] = {
      {"a clock that moves a period a cycle misses nothing", every(0, 100, 10), {}},
      {"one gap is told once quiet", every(0, 3, 10) + every(50, 35, 10), {{150, 2}}},
      {"gaps close together make one run", every(0, 2, 10) + every(40, 6, 10) + every(120, 28, 10), {{220, 4}}},
      {"gaps far apart make a run each", every(0, 1, 10) + every(30, 17, 10) + every(250, 25, 10),
       {{130, 2}, {350, 5}}},
      {"a run that goes on is told once it has lasted long", every(0, 35, 20), {{320, 16}, {640, 16}}},
      {"a clock that stands still or goes back misses nothing",
       every(0, 3, 10) + every(20, 1, 10) + every(15, 39, 10), {}},
      {"frame times wrap", every(0xFFFF'FFEC, 4, 10) + every(40, 16, 10), {{140, 2}}},
      {"a part of a period counts whole, in the period of the cycle that finds it",
       every(0, 2, 10) + every(20, 2, 20, 20) + every(65, 12, 20, 20), {{165, 1}}},
  };
  for (const Case& c : cases) {
    MissedCycles missed(kQuiet, kLongest);
    std::vector<Told> told;
    for (const Cycle& cycle : c.cycles)
      if (const std::uint64_t count = missed.cycle(cycle.start, cycle.frames)) told.push_back({cycle.start, count});
    EXPECT_EQ(told, c.told) << c.what;
  }
}

}  // namespace
