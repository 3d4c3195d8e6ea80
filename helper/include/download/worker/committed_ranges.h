// The byte ranges of a task's part file that hold written data: sorted, merged [start, end)
// ranges. Adding a range answers how many bytes it newly covered, which is what the downloaded
// byte count grows by.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "download/metadata/task_metadata.h"

namespace lumivane_lib::download::worker {

class CommittedRanges {
 public:
  // Adds [start, end); returns the bytes that were not covered before. An empty range adds 0.
  uint64_t add(uint64_t start, uint64_t end);
  // Total bytes covered.
  uint64_t covered() const { return covered_; }
  // The end of the range that starts at offset 0; 0 when offset 0 is not covered.
  uint64_t prefix_end() const;
  // The merged ranges in order (touching ranges are merged too).
  std::vector<std::pair<uint64_t, uint64_t>> ranges() const;
  void clear();

  // Seeded from a segment plan: [start, committed_end) of every segment that has bytes.
  static CommittedRanges from_segments(const std::vector<SegmentMetadata>& segments);

 private:
  std::map<uint64_t, uint64_t> ranges_;  // start -> end
  uint64_t covered_ = 0;
};

}  // namespace lumivane_lib::download::worker
