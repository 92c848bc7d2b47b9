#include "core/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace ozo {
namespace {

TEST(SerialWorker, RunsTasksOneAtATimeInTheOrderPostedWithoutHoldingThePoster) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> inside{0}, most_inside{0};
  {
    SerialWorker worker("ozo-test-serial");
    // The first task waits: posting must not.
    worker.post([open] { open.wait(); });
    for (int i = 0; i < 50; ++i) {
      worker.post([&, i] {
        const int now = ++inside;
        most_inside = std::max(most_inside.load(), now);
        {
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        --inside;
      });
    }
    EXPECT_EQ(worker.pending(), 51u);
    gate.set_value();
    worker.wait_idle();
    EXPECT_EQ(worker.pending(), 0u);
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(most_inside.load(), 1);
}

TEST(SerialWorker, TheDestructorRunsWhatIsStillQueuedAndATaskThatThrowsStopsNothing) {
  std::atomic<int> ran{0};
  {
    SerialWorker worker("ozo-test-serial");
    worker.post([] { throw std::runtime_error("disk on fire"); });
    for (int i = 0; i < 20; ++i) worker.post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace ozo
