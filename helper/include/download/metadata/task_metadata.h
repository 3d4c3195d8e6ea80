// What a part file holds, as its resume sidecar records it: the resource it came from, the
// validators of that resource's version, and the segment plan with each segment's progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumivane_lib::download {

inline constexpr uint32_t kMetadataSchemaVersion = 2;

struct SegmentMetadata {
  uint32_t id = 0;
  uint64_t start = 0;
  uint64_t end_exclusive = 0;
  // The part file holds written and flushed bytes of this segment up to here.
  uint64_t committed_end = 0;

  bool operator==(const SegmentMetadata&) const = default;
};

struct TaskMetadata {
  uint32_t schema_version = kMetadataSchemaVersion;
  std::string url;
  std::string final_url;
  uint64_t total_bytes = 0;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> expected_sha256;
  std::vector<SegmentMetadata> segments;

  bool operator==(const TaskMetadata&) const = default;
};

// The bytes the segments have on disk: the sum of committed_end - start, a segment behind its
// start counting 0, saturating at the largest 64-bit value.
uint64_t committed_bytes(const std::vector<SegmentMetadata>& segments);

}  // namespace lumivane_lib::download
