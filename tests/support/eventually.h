// Waiting in tests for something another thread brings about, without a fixed
// sleep: polls every millisecond up to a limit. Header-only.
#pragma once

#include <chrono>
#include <thread>

namespace tovrel::testing {

// True as soon as done() is; false when limit passes first.
template <typename P>
bool eventually(P done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tovrel::testing
