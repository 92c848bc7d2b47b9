#include "platform/memory_return.h"

namespace ozo {

// The Windows heap already gives large blocks their own virtual allocation
// and returns it when they are freed.
void keep_large_blocks_mapped() {}

}  // namespace ozo
