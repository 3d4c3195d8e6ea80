/*
 * Tests LowArena, whose single reallocate(ptr, old_size, new_size) call allocates when ptr is
 * null, frees and returns null when new_size is 0, and otherwise resizes while keeping the leading
 * bytes. It also tests fits_low_memory, which checks that a whole block lies below
 * kLowMemoryLimit. Every block the arena hands out must pass that check, whether the size is tiny,
 * large enough for a mapping of its own, or one of many small blocks. A size too large to map
 * yields null rather than a block.
 */
#include "platform/low_memory.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(LowArenaTest, EveryBlockLiesBelowTwoGigabytes) {
  auto arena = LowArena::create();
  ASSERT_TRUE(arena);
  // The sizes sit on either side of 16, 1024 and 262144, so the neighbours of each of those sizes
  // are tried, up to 5 MiB.
  for (std::size_t size : {1u, 16u, 17u, 1024u, 1025u, 70000u, 262144u, 262145u, 5u << 20}) {
    void* block = (*arena)->reallocate(nullptr, 0, size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_TRUE(fits_low_memory(block, size)) << size;
    std::memset(block, 0xAB, size);  // the whole block is usable
    // Freeing with new_size 0 must return null, so each block is released before the next size is
    // tried.
    EXPECT_EQ((*arena)->reallocate(block, size, 0), nullptr);
  }
}

TEST(LowArenaTest, FreedBlocksAreReused) {
  auto arena = LowArena::create();
  ASSERT_TRUE(arena);
  void* first = (*arena)->reallocate(nullptr, 0, 40);
  (*arena)->reallocate(first, 40, 0);
  // A freed block goes back for reuse, so the next request that rounds to its size gets the same
  // address.
  EXPECT_EQ((*arena)->reallocate(nullptr, 0, 48), first);  // the same 48-byte class
}

TEST(LowArenaTest, ResizingKeepsTheContents) {
  auto arena = LowArena::create();
  ASSERT_TRUE(arena);
  auto* block = static_cast<char*>((*arena)->reallocate(nullptr, 0, 10));
  std::memcpy(block, "abcdefghij", 10);
  block = static_cast<char*>((*arena)->reallocate(block, 10, 300000));  // to a mapping of its own
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "abcdefghij", 10), 0);
  // Shrinking from a large block to 4 bytes keeps only the first 4 bytes, which are compared
  // below.
  block = static_cast<char*>((*arena)->reallocate(block, 300000, 4));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
  (*arena)->reallocate(block, 4, 0);
}

TEST(LowArenaTest, ASizeThatCannotBeMappedFailsWithNull) {
  auto arena = LowArena::create();
  ASSERT_TRUE(arena);
  // A request for 4 GiB cannot be placed in low memory, and the arena reports this as null.
  EXPECT_EQ((*arena)->reallocate(nullptr, 0, std::size_t{4} << 30), nullptr);
}

TEST(LowArenaTest, ManySmallBlocksSpanSeveralChunks) {
  auto arena = LowArena::create();
  ASSERT_TRUE(arena);
  std::vector<void*> blocks;
  for (int i = 0; i < 50000; ++i) {
    // 50000 blocks of 64 bytes come to 3.2 MB, so the arena has to take more storage than its
    // first chunk and still keep every block low.
    void* block = (*arena)->reallocate(nullptr, 0, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(fits_low_memory(block, 64));
    blocks.push_back(block);
  }
  for (void* block : blocks) (*arena)->reallocate(block, 64, 0);
}

TEST(FitsLowMemoryTest, ChecksTheWholeRange) {
  EXPECT_TRUE(fits_low_memory(reinterpret_cast<void*>(0x1000), 16));
  // The block starts 8 bytes under the limit but is 16 bytes long, so its end crosses the limit;
  // the end of the range decides, not the start.
  EXPECT_FALSE(fits_low_memory(reinterpret_cast<void*>(kLowMemoryLimit - 8), 16));
  EXPECT_FALSE(fits_low_memory(reinterpret_cast<void*>(kLowMemoryLimit)));
}

}  // namespace
}  // namespace platform
