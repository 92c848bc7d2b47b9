// How the process's allocator gives memory back to the system. Pictures and
// font bitmaps are decoded on workers in blocks of megabytes that live only
// until their texture is made; without these, the freed blocks stay with
// the worker's heap for the life of the process.
#pragma once

namespace ozo {

// Once, at start, before the workers: blocks of 128 KiB and more get pages
// of their own, which go back to the system when the block is freed.
void set_up_allocator();

// Hands the free pages the allocator still holds back to the system. Costs
// a walk of the heaps: call it off the UI thread, after large frees.
void return_free_memory();

}  // namespace ozo
