#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace sonvue_test {

using namespace std::chrono_literals;

//! Polls pred until it holds or timeout passes. Only a guard against hangs: nothing is asserted
//! about how long things take, so the bound is generous (an emulated VM is slow).
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace sonvue_test
