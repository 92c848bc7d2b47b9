/*
 * A flag under a mutex gates start-up work: waiters sleep until it is cleared or their limit
 * passes, and return at once while it is not set.
 */
#include "core/first_frame.h"

#include <condition_variable>
#include <mutex>

namespace ozo {

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
bool g_held = false;

}  // namespace

void hold_until_first_frame() {
  std::lock_guard lock(g_mu);
  g_held = true;
}

void first_frame_shown() {
  {
    std::lock_guard lock(g_mu);
    g_held = false;
  }
  g_cv.notify_all();
}

void wait_for_first_frame(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_mu);
  g_cv.wait_for(lock, limit, [] { return !g_held; });
}

}  // namespace ozo
