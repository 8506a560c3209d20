#pragma once

// The result of the ALSA and USB probes' message runs, as bench_lib.sh reads it.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

//! Writes the latencies (ms), sorted, one a line to latenciesPath when one is given, and prints
//! "sent=N received=N lost=N reordered=N overruns=N p50_ms=X p99_ms=X max_ms=X". Returns the
//! probe's exit status: 0 when nothing was lost, reordered or overrun, else 2.
inline int reportMessages(long sent, long received, long reordered, long overruns, std::vector<double> latencies,
                          const std::string& latenciesPath) {
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  if (!latenciesPath.empty())
    if (std::FILE* f = std::fopen(latenciesPath.c_str(), "w")) {
      for (double l : latencies) std::fprintf(f, "%.3f\n", l);
      std::fclose(f);
    }
  const long lost = sent - received;
  std::printf("sent=%ld received=%ld lost=%ld reordered=%ld overruns=%ld p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", sent,
              received, lost, reordered, overruns, at(0.5), at(0.99), latencies.empty() ? 0.0 : latencies.back());
  return lost || reordered || overruns ? 2 : 0;
}

}  // namespace bench
