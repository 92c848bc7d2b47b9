#include "platform/memory.h"

#include <malloc.h>

namespace ozo {

// The Windows heap already serves large blocks from pages of their own.
void set_up_allocator() {}

void return_free_memory() { (void)_heapmin(); }

}  // namespace ozo
