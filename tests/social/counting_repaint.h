/*
 * Counts immediate and delayed repaint requests separately, in atomics because a worker thread may
 * ask while the test reads.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "core/repaint.h"

namespace ozo::test {

class CountingRepaint final : public Repaint {
 public:
  void request() override { ++requests; }
  void request_after(std::chrono::milliseconds) override { ++delayed; }
  std::atomic<int> requests{0};
  std::atomic<int> delayed{0};
};

}  // namespace ozo::test
