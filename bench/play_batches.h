#pragma once

// Plays batches of messages from the in-memory keyboard "Keys" and times how long the rig takes
// to hand them all to the in-memory synth "Synth".

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/in_memory_backend.h"

namespace bench {

//! Delivers each message on its own, as the keyboard sends it, then runs the event loop until the output
//! thread has sent every message of the batch to the synth (or a generous bound passed: the
//! caller then finds messages missing).
inline void playAndDrain(PortkitLib::InMemoryBackend& backend, const std::vector<std::string>& messages) {
  const std::size_t target = backend.sendsEnded("Synth") + messages.size();
  for (const auto& m : messages) backend.pushInput("Keys", m);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (backend.sendsEnded("Synth") < target && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents();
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
