/*
 * Sums the bytes committed across all segments, counting a segment whose committed end is not past
 * its start as zero and saturating at UINT64_MAX.
 */
#include "download/metadata/task_metadata.h"

namespace lumivane_lib::download {

uint64_t committed_bytes(const std::vector<SegmentMetadata>& segments) {
  uint64_t sum = 0;
  for (const SegmentMetadata& segment : segments) {
    const uint64_t done =
        segment.committed_end > segment.start ? segment.committed_end - segment.start : 0;
    sum = sum > UINT64_MAX - done ? UINT64_MAX : sum + done;
  }
  return sum;
}

}  // namespace lumivane_lib::download
