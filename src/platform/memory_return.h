// How freed memory goes back to the system.
#pragma once

namespace ozo {

// Large blocks (a font atlas, a decoded picture, a download buffer) each get
// a mapping of their own and leave resident memory when freed. Call once at
// the start, before threads.
void keep_large_blocks_mapped();

}  // namespace ozo
