#include "platform/memory.h"

#include <malloc.h>

namespace ozo {

void set_up_allocator() {
  // A fixed threshold also stops glibc from raising it after each large
  // free, which would send the next pictures back into the heaps.
  (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void return_free_memory() { (void)malloc_trim(0); }

}  // namespace ozo
