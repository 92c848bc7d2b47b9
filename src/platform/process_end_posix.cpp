/*
 * Flushes the open stdio streams, then exits without running atexit handlers or static
 * destructors.
 */
#include <cstdio>
#include <cstdlib>

#include "core/thread.h"

namespace ozo {

void end_process_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ozo
