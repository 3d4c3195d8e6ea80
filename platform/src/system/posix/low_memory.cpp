/*
 * LowArena hands out memory only from mappings that fits_low_memory accepts. Small requests are
 * rounded up to one of 72 size classes and cut from 1 MiB chunks by bumping a pointer, and freed
 * blocks go on per-class lists linked through the blocks themselves. Requests above 256 KiB get
 * their own page-rounded mapping, recorded by address in a map. Small blocks carry no header, so
 * callers must pass a block's size back to reallocate; destroying the arena unmaps every chunk and
 * every direct mapping.
 */
#include "platform/low_memory.h"

#include <sys/mman.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"

namespace platform {
namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 20;
constexpr std::size_t kPageSize = 4096;
// Classes: multiples of 16 up to 1 KiB, then powers of two up to 256 KiB; larger blocks are
// mapped on their own.
constexpr std::size_t kFineStep = 16;
constexpr std::size_t kFineLimit = 1024;
constexpr std::size_t kFineClasses = kFineLimit / kFineStep;
constexpr std::size_t kCoarseLimit = std::size_t{256} << 10;
constexpr std::size_t kCoarseClasses = 8;  // 2 KiB .. 256 KiB
constexpr std::size_t kClassCount = kFineClasses + kCoarseClasses;
constexpr std::size_t kDirect = kClassCount;

// 0 to 16 give class 0, 17 gives 1, 1024 gives 63, 1025 gives 64 (2 KiB), 3000 gives 65 (4 KiB),
// 262144 gives 71, and anything larger gives kDirect.
std::size_t class_of(std::size_t size) {
  // Size 0 still gets a 16-byte block, which also leaves room for the free-list link.
  if (size <= kFineLimit) return size == 0 ? 0 : (size + kFineStep - 1) / kFineStep - 1;
  if (size > kCoarseLimit) return kDirect;
  std::size_t index = 0;
  std::size_t bound = kFineLimit * 2;
  while (bound < size) {
    bound *= 2;
    ++index;
  }
  return kFineClasses + index;
}

// Inverse of class_of, e.g. index 1 gives 32, 64 gives 2048 and 71 gives 262144.
std::size_t class_size(std::size_t index) {
  if (index < kFineClasses) return (index + 1) * kFineStep;
  return kFineLimit << (index - kFineClasses + 1);
}

// E.g. 5000 rounds to 8192.
std::size_t round_to_pages(std::size_t size) { return (size + kPageSize - 1) / kPageSize * kPageSize; }

// A private anonymous mapping below 2 GiB (MAP_32BIT), or null.
void* map_low(std::size_t size) {
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
  if (address == MAP_FAILED) return nullptr;
  // A mapping placed outside the low range is given back and counts as a failure.
  if (!fits_low_memory(address, size)) {
    ::munmap(address, size);
    return nullptr;
  }
  return address;
}

struct FreeBlock {
  FreeBlock* next;
};

}  // namespace

struct LowArena::Impl {
  std::vector<void*> chunks;
  char* bump = nullptr;
  std::size_t bump_left = 0;
  std::array<FreeBlock*, kClassCount> free_lists{};
  std::unordered_map<void*, std::size_t> direct;  // large blocks and their mapping sizes

  ~Impl() {
    for (void* chunk : chunks) ::munmap(chunk, kChunkSize);
    for (auto& [address, size] : direct) ::munmap(address, size);
  }

  void* allocate_small(std::size_t index) {
    // Freed blocks of the class are reused first, most recently freed first.
    if (FreeBlock* block = free_lists[index]) {
      free_lists[index] = block->next;
      return block;
    }
    std::size_t size = class_size(index);
    // The unused tail of the current chunk is abandoned; since no class exceeds 256 KiB, a fresh 1
    // MiB chunk always fits the block.
    if (bump_left < size) {
      void* chunk = map_low(kChunkSize);
      if (!chunk) return nullptr;
      chunks.push_back(chunk);
      bump = static_cast<char*>(chunk);
      bump_left = kChunkSize;
    }
    void* block = bump;
    bump += size;
    bump_left -= size;
    return block;
  }

  void* allocate_direct(std::size_t size) {
    std::size_t mapped = round_to_pages(size);
    void* block = map_low(mapped);
    if (block) direct.emplace(block, mapped);
    return block;
  }

  void* allocate(std::size_t size) {
    std::size_t index = class_of(size);
    return index == kDirect ? allocate_direct(size) : allocate_small(index);
  }

  void release(void* block, std::size_t size) {
    // Direct blocks are found by address; any other block is assumed to come from a chunk.
    if (auto it = direct.find(block); it != direct.end()) {
      ::munmap(it->first, it->second);
      direct.erase(it);
      return;
    }
    // A block that once failed to shrink sits in a larger class than its size says; filing it
    // under the smaller class only wastes its tail.
    std::size_t index = class_of(size);
    auto* node = static_cast<FreeBlock*>(block);
    node->next = free_lists[index];
    free_lists[index] = node;
  }

  // The capacity a live block really has.
  std::size_t capacity(void* block, std::size_t size) const {
    // Direct blocks report their page-rounded mapping size, small blocks their class size.
    if (auto it = direct.find(block); it != direct.end()) return it->second;
    return class_size(class_of(size));
  }
};

Result<std::unique_ptr<LowArena>> LowArena::create() {
  auto impl = std::make_unique<Impl>();
  void* first = map_low(kChunkSize);
  // errno can be 0 when the mapping succeeded but landed too high, so ENOMEM is reported instead.
  if (!first) return error_from_errno(errno ? errno : ENOMEM, "cannot map memory below 2 GiB");
  impl->chunks.push_back(first);
  impl->bump = static_cast<char*>(first);
  impl->bump_left = kChunkSize;
  return std::unique_ptr<LowArena>(new LowArena(std::move(impl)));
}

LowArena::LowArena(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LowArena::~LowArena() = default;

void* LowArena::reallocate(void* block, std::size_t old_size, std::size_t new_size) {
  // A zero new size frees the block and returns null.
  if (new_size == 0) {
    if (block) impl_->release(block, old_size);
    return nullptr;
  }
  if (!block) return impl_->allocate(new_size);
  std::size_t capacity = impl_->capacity(block, old_size);
  bool direct_block = impl_->direct.count(block) != 0;
  // A small block stays in place while the new size stays in its class, e.g. 20 to 30 bytes both
  // use class 1.
  if (!direct_block && class_of(new_size) == class_of(old_size)) return block;
  // A direct block stays only if the new size rounds to exactly its mapping, e.g. 300000 and
  // 301000 bytes both need 303104.
  if (direct_block && new_size <= capacity && class_of(new_size) == kDirect &&
      round_to_pages(new_size) == capacity) {
    return block;
  }
  void* moved = impl_->allocate(new_size);
  // When allocation fails, a shrink keeps the old block and a growth returns null with the old
  // block left intact.
  if (!moved) return new_size <= capacity ? block : nullptr;
  std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
  impl_->release(block, old_size);
  return moved;
}

bool fits_low_memory(const void* address, std::size_t size) {
  auto start = reinterpret_cast<uintptr_t>(address);
  return start < kLowMemoryLimit && size <= kLowMemoryLimit - start;
}

}  // namespace platform
