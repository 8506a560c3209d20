#pragma once

// Plays batches of messages from the in-memory keyboard "Keys" and times how long the rig takes
// to hand them all to the in-memory synth "Synth".

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "tests/support/in_memory_backend.h"

namespace bench {

//! Delivers each message as its own device callback, as RtMidi does, then runs the event loop
//! until the synth gets nothing more: a drain run hands over after a bounded number of
//! messages, so one pass of the loop does not empty the queue.
inline void playAndDrain(PortkitLib::InMemoryBackend& backend, const std::vector<std::string>& messages) {
  for (const auto& m : messages) backend.pushInput("Keys", m);
  std::size_t before = 0;
  do {
    before = backend.sentCount("Synth");
    QCoreApplication::processEvents();
  } while (backend.sentCount("Synth") != before);
}

//! Times playing and draining one batch per iteration. Checking that every message arrived is
//! left out of the timing; the synth's record is emptied after each batch so memory stays flat.
inline void playBatches(benchmark::State& state, PortkitLib::InMemoryBackend& backend,
                        const std::vector<std::string>& batch) {
  for (auto _ : state) {
    playAndDrain(backend, batch);
    state.PauseTiming();
    const std::size_t got = backend.sentCount("Synth");
    backend.clearSent();
    if (got != batch.size()) {
      state.SkipWithError(("forwarded " + std::to_string(got) + " of " + std::to_string(batch.size())).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}

}  // namespace bench
