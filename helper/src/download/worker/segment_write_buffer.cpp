/*
 * Gathers a segment's consecutive body bytes in one buffer whose file offset is fixed by the first
 * append after it empties.
 */
#include "download/worker/segment_write_buffer.h"

#include <algorithm>

namespace lumivane_lib::download::worker {

void SegmentWriteBuffer::append(uint64_t at, std::span<const std::byte> bytes) {
  if (bytes_.empty()) {
    offset_ = at;
    bytes_.reserve(std::max(kSegmentWriteBytes, bytes.size()));
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

}  // namespace lumivane_lib::download::worker
