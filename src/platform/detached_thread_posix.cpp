/*
 * Runs `body` on a detached std::thread, turning the std::system_error of a failed start into
 * false and an optional message.
 */
#include <system_error>
#include <thread>

#include "core/thread.h"

namespace ozo {

bool start_detached_system_thread(std::function<void()> body, std::string* why) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error& e) {
    if (why) *why = e.code().message();
    return false;
  }
}

}  // namespace ozo
