// POSIX only: std::raise(SIGINT) reaches no console handler on Windows.
#include "platform/stop_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace ozo {
namespace {

using namespace std::chrono_literals;

// On a thread of its own: the blocked signals stay with that thread.
TEST(StopRequest, InterruptIsTakenInsteadOfEndingTheProgram) {
  bool before = true, after = false;
  std::thread([&] {
    catch_stop_requests();
    before = wait_for_stop_request(10ms);
    std::raise(SIGINT);
    after = wait_for_stop_request(5s);
  }).join();
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace ozo
