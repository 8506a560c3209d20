#pragma once

// The in-memory keyboard "Keys" and synth "Synth" both rigs play through.

#include <QCoreApplication>

#include <string>
#include <vector>

#include "tests/support/in_memory_backend.h"

namespace bench {

struct KeysAndSynth {
  PortkitLib::InMemoryBackend backend{{"Keys"}, {"Synth"}};

  //! Delivers each message as its own device callback, as RtMidi does, then runs the event loop
  //! until the synth gets nothing more: a drain run hands over after a bounded number of
  //! messages, so one pass of the loop does not empty the queue.
  void playAndDrain(const std::vector<std::string>& messages) {
    for (const auto& m : messages) backend.pushInput("Keys", m);
    std::size_t before = 0;
    do {
      before = backend.sentCount("Synth");
      QCoreApplication::processEvents();
    } while (backend.sentCount("Synth") != before);
  }

  //! What the synth got since the last call; the record is emptied so memory stays flat.
  std::size_t takeForwardedCount() {
    const std::size_t n = backend.sentCount("Synth");
    backend.clearSent();
    return n;
  }
};

}  // namespace bench
