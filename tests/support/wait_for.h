// Waiting for a condition that another thread or process brings about, with
// a bound: tests wait for what happens, never for a fixed time alone.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ozo::test {

// Polls `done` until it holds or `limit` passes; true when it held.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(10000),
                     std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace ozo::test
