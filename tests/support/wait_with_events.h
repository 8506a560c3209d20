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

}  // namespace sonvue_test
