/*
 * Checks the gate that lets background work wait for the first frame, with a time limit.
 */
#include "core/first_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ozo {
namespace {

using namespace std::chrono_literals;

TEST(FirstFrame, NothingWaitsUnlessHeldAndHeldWorkGoesOnceTheFrameIsShown) {
  wait_for_first_frame(1h);  // nothing holds: returns at once

  hold_until_first_frame();
  std::atomic<bool> through{false};
  std::thread worker([&] {
    wait_for_first_frame(1h);
    through = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(through);
  first_frame_shown();
  worker.join();
  EXPECT_TRUE(through);
  wait_for_first_frame(1h);  // shown stays shown
}

TEST(FirstFrame, AFrameThatNeverComesHoldsNoLongerThanTheLimit) {
  hold_until_first_frame();
  // Nobody has shown a frame here, so returning at all is the check.
  wait_for_first_frame(1ms);
  // Ends the hold, which would otherwise outlast this test.
  first_frame_shown();
}

}  // namespace
}  // namespace ozo
