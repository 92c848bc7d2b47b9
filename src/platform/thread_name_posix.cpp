/*
 * Gives the calling thread its kernel name; a failure is ignored.
 */
#include <pthread.h>

#include "core/thread.h"

namespace ozo {

void set_system_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

}  // namespace ozo
