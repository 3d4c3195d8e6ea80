// Memory whose every address fits in 32 bits. The scripts hand addresses to native functions in
// 32-bit cells, as a 32-bit Windows program does; the script host allocates its whole Lua state
// from one of these arenas so that strings, buffers and handle cells all have such addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/result.h"

namespace platform {

// The highest address (exclusive) an arena hands out: 2 GiB, so a block's address is also a
// non-negative signed 32-bit number.
inline constexpr uint64_t kLowMemoryLimit = uint64_t{1} << 31;

// A heap below 2 GiB. Small blocks come from size classes carved out of 1 MiB chunks and are
// reused once freed; large blocks get mappings of their own, returned when freed. One arena
// serves one owner at a time (no lock); destroying it releases every block at once.
class LowArena {
 public:
  static Result<std::unique_ptr<LowArena>> create();
  ~LowArena();
  LowArena(const LowArena&) = delete;
  LowArena& operator=(const LowArena&) = delete;

  // The realloc contract of a Lua allocator: `block` null allocates `new_size` bytes; a
  // `new_size` of 0 frees `block` (of `old_size` bytes) and returns null; otherwise the block is
  // resized, keeping min(old_size, new_size) bytes. Returns null when memory is exhausted (the
  // old block then stays valid), but never fails to shrink.
  void* reallocate(void* block, std::size_t old_size, std::size_t new_size);

  struct Impl;

 private:
  explicit LowArena(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when [address, address + size) lies below kLowMemoryLimit.
bool fits_low_memory(const void* address, std::size_t size = 0);

}  // namespace platform
