#include "core/clock.h"
#include "core/thread.h"

#include <thread>

namespace ozo {

// Workers' waits end early when the process ends (their loops then stop).
void SystemClock::sleep_for(std::chrono::nanoseconds d) const {
  (void)sleep_unless_stopping(std::chrono::ceil<std::chrono::milliseconds>(d));
}

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace ozo
