// Deciding what a prepared task downloads: the segment plan of a fresh start, and whether the
// sidecar of an earlier run still describes the same resource so that its progress can be
// resumed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "download/metadata/task_metadata.h"

namespace lumivane_lib::download::worker {

// What the probe learned, and the request's identity: what a saved sidecar must match.
struct TaskFacts {
  std::string url;
  std::string final_url;
  uint64_t total = 0;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::string expected_sha256;
  bool range_supported = false;
};

// One segment for small files and servers without ranges; otherwise total / segment_size
// segments clamped to [1, max_segments], split evenly (exact for any total).
std::vector<SegmentMetadata> plan_segments(uint64_t total, bool range_supported,
                                           uint64_t segment_size, uint8_t max_segments);

// The loaded sidecar when it matches the request, the probed resource (same strong ETag, or same
// Last-Modified when neither has an ETag) and a well-formed plan that ends at the total; nothing
// otherwise. Without range support only a sidecar with nothing committed or everything
// complete is kept.
std::optional<TaskMetadata> match_resume_metadata(const std::optional<TaskMetadata>& loaded,
                                                  const TaskFacts& facts);

// 2 without metadata; 1 when ranges are not served and the saved progress is partial; else 0.
int has_unresumable_progress(const std::optional<TaskMetadata>& loaded, bool range_supported);

// Why saved partial files are thrown away; nothing when there were none.
std::optional<std::string> resume_reset_reason(bool partial_files_present, bool unresumable);

TaskMetadata build_task_metadata(const TaskFacts& facts, std::vector<SegmentMetadata> segments);

}  // namespace lumivane_lib::download::worker
