#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace bench {

//! Times playing and draining one batch per iteration, on any rig with playAndDrain and
//! takeForwardedCount. Checking that every message arrived is left out of the timing.
template <typename Rig>
void playBatches(benchmark::State& state, Rig& rig, const std::vector<std::string>& batch) {
  for (auto _ : state) {
    rig.playAndDrain(batch);
    state.PauseTiming();
    if (const std::size_t got = rig.takeForwardedCount(); got != batch.size()) {
      state.SkipWithError(("forwarded " + std::to_string(got) + " of " + std::to_string(batch.size())).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}

}  // namespace bench
