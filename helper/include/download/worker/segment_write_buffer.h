// The bytes of one segment transfer gathered into larger part-file writes. libcurl hands a body
// over at most 16 KiB at a time, and one write call per hand-over made the kernel's cost per call
// most of the engine's CPU time. The bytes held are contiguous from `offset()`; they count as
// written (committed end, committed ranges, hashing ahead, checkpoints) only once flushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumivane_lib::download::worker {

// The most one segment transfer gathers before it writes them. The buffers also take their room
// from the write-queue limit (Worker::write_through), so all of them together stay within it.
inline constexpr size_t kSegmentWriteBytes = 512 * 1024;

class SegmentWriteBuffer {
 public:
  bool empty() const { return bytes_.empty(); }
  size_t size() const { return bytes_.size(); }
  // The part-file offset of the first byte held (meaningless while empty).
  uint64_t offset() const { return offset_; }
  std::span<const std::byte> bytes() const { return bytes_; }

  // Appends bytes that belong at `at`, which must be the end of the held bytes unless none are
  // held. The first append reserves kSegmentWriteBytes at once.
  void append(uint64_t at, std::span<const std::byte> bytes);
  // Forgets the held bytes (after they were written, or when they must not be); the memory stays
  // for the next ones.
  void clear() { bytes_.clear(); }

 private:
  std::vector<std::byte> bytes_;
  uint64_t offset_ = 0;
};

}  // namespace lumivane_lib::download::worker
