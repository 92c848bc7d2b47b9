#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>

#include "core/channel.h"
#include "core/thread.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;

// The system keeps 15 bytes of a thread's name; the program keeps it whole.
TEST(Thread, WorkerSeesItsName) {
  auto [tx, rx] = channel<std::string>();
  ASSERT_TRUE(spawn_named("ozo-social-refresh", [tx = tx] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    tx.send(current_thread_name() + "|" + buf);
  }));
  auto r = rx.recv_until(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r.value, "ozo-social-refresh|ozo-social-refr");
}

}  // namespace
}  // namespace ozo
