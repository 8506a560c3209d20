#pragma once

// Waiting in a test that runs Qt objects on its own thread: queued events (the ports' Message and
// Error signals) are delivered while it waits.

#include <QCoreApplication>

#include "tests/support/wait_until.h"

namespace sonvue_test {

//! Like waitUntil, running the event loop between polls.
inline bool waitWithEvents(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30s) {
  return waitUntil([&] {
    QCoreApplication::processEvents();
    return pred();
  }, timeout);
}

//! Runs the event loop `passes` times without waiting: events already queued are delivered, and
//! so are those their handlers queue in turn, a few links deep. Work still running on another
//! thread is not waited for: wait for its outcome with waitWithEvents.
inline void settle(int passes = 5) {
  for (int i = 0; i < passes; ++i) QCoreApplication::processEvents();
}

}  // namespace sonvue_test
