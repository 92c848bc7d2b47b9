#include <pthread.h>
#include <signal.h>

#include "platform/stop_request.h"

namespace ozo {

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// The signals wait, blocked, for sigtimedwait rather than running a handler.
void catch_stop_requests() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool wait_for_stop_request(std::chrono::milliseconds timeout) {
  const sigset_t set = stop_signals();
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // Another signal may cut the wait short; the caller's loop then comes
  // back sooner, which is harmless.
  const int sig = sigtimedwait(&set, nullptr, &wait);
  return sig == SIGINT || sig == SIGTERM;
}

}  // namespace ozo
