#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace ozo {
namespace {

void* volatile g_keep = nullptr;

std::size_t mapped_blocks() { return mallinfo2().hblks; }

// Whether a block freed earlier changes where the next large one comes
// from. By default glibc would take the freed block's size as its new
// threshold, and the next megabyte would come from the heap, where it stays
// resident once freed.
bool next_block_is_mapped(std::size_t freed) {
  g_keep = std::malloc(freed);
  if (!g_keep) return false;
  std::memset(g_keep, 1, freed);
  std::free(g_keep);
  const std::size_t before = mapped_blocks();
  g_keep = std::malloc(std::size_t{3} << 20);
  const bool mapped = g_keep && mapped_blocks() == before + 1;
  std::free(g_keep);
  g_keep = nullptr;
  return mapped;
}

// In a process of its own: the free space other tests left in the heap
// would serve the block whatever the threshold.
TEST(Allocator, LargeBlocksKeepTheirOwnMappingAfterALargerOneIsFreed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_up_allocator();
        const bool ok = next_block_is_mapped(std::size_t{8} << 20) && next_block_is_mapped(std::size_t{24} << 20);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ozo
