#include "platform/memory_return.h"

#include <malloc.h>

namespace ozo {

void keep_large_blocks_mapped() {
  // glibc raises its mapping threshold to the size of each large block freed
  // (up to 32 MiB): after one atlas or picture is freed, blocks of that size
  // come from the heap arenas, whose free space stays resident for good. A
  // threshold set once stays where it is.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace ozo
