/*
 * Keeps disjoint half-open byte ranges in a map from start to end, with covered_ holding their
 * total length. add merges each new range with any it overlaps or touches, and returns how many
 * bytes were newly covered. Example: with [0,10) and [20,30), add(5,25) erases both, stores
 * [0,30), and returns 10.
 */
#include "download/worker/committed_ranges.h"

#include <algorithm>

namespace lumivane_lib::download::worker {

uint64_t CommittedRanges::add(uint64_t start, uint64_t end) {
  // An empty or reversed range changes nothing and adds 0 bytes.
  if (end <= start) return 0;
  const uint64_t before = covered_;
  // The first range that could touch [start, end): the one starting at or before `start`.
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin()) {
    auto previous = std::prev(it);
    // The previous range is included when it reaches start, so [0,10) followed by add(10,15)
    // merges into [0,15).
    if (previous->second >= start) it = previous;
  }
  uint64_t merged_start = start;
  uint64_t merged_end = end;
  // Ranges starting at or before the growing end are absorbed, their length taken out of covered_
  // before the merged range is added back.
  while (it != ranges_.end() && it->first <= merged_end) {
    merged_start = std::min(merged_start, it->first);
    merged_end = std::max(merged_end, it->second);
    covered_ -= it->second - it->first;
    it = ranges_.erase(it);
  }
  ranges_.emplace(merged_start, merged_end);
  covered_ += merged_end - merged_start;
  return covered_ - before;
}

std::vector<std::pair<uint64_t, uint64_t>> CommittedRanges::ranges() const {
  return {ranges_.begin(), ranges_.end()};
}

// The end of the unbroken run from byte 0, or 0 when byte 0 is not covered.
uint64_t CommittedRanges::prefix_end() const {
  if (ranges_.empty() || ranges_.begin()->first != 0) return 0;
  return ranges_.begin()->second;
}

void CommittedRanges::clear() {
  ranges_.clear();
  covered_ = 0;
}

CommittedRanges CommittedRanges::from_segments(const std::vector<SegmentMetadata>& segments) {
  CommittedRanges ranges;
  for (const SegmentMetadata& segment : segments) {
    // Segments with nothing committed are skipped.
    if (segment.committed_end > segment.start) ranges.add(segment.start, segment.committed_end);
  }
  return ranges;
}

}  // namespace lumivane_lib::download::worker
