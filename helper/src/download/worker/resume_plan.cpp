/*
 * Splits a download's byte range into contiguous segments and decides whether saved task metadata
 * may be reused to resume. plan_segments builds a fresh plan with nothing committed.
 * match_resume_metadata accepts a loaded record only when its identity fields, validators and
 * segment layout all agree with the current server facts, and rejects it when partial progress
 * would need Range from a server that lacks it. has_unresumable_progress and resume_reset_reason
 * turn that outcome into a reason for discarding partial files. build_task_metadata packs the
 * current facts with a plan for saving.
 */
#include "download/worker/resume_plan.h"

#include <algorithm>

namespace lumivane_lib::download::worker {

namespace {

// floor(a * b / c) for b <= c, exact: the product is taken in 128 bits, so the last segment
// always ends at the total (a product saturated at 64 bits would end the plan short of it).
uint64_t scaled(uint64_t a, uint64_t b, uint64_t c) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}

bool validators_match(const TaskMetadata& saved, const TaskFacts& facts) {
  // When both sides carry an ETag, a weak one (prefixed W/) never proves identical bytes, so only
  // two equal strong tags match.
  if (saved.etag && facts.etag) {
    return !saved.etag->starts_with("W/") && !facts.etag->starts_with("W/") &&
           *saved.etag == *facts.etag;
  }
  // Last-Modified is compared only when neither side has an ETag; an ETag on just one side counts
  // as a changed validator.
  if (!saved.etag && !facts.etag) {
    return saved.last_modified && facts.last_modified &&
           *saved.last_modified == *facts.last_modified;
  }
  return false;
}

bool plan_is_well_formed(const std::vector<SegmentMetadata>& segments, uint64_t total) {
  // A usable plan covers [0, total) with no gap or overlap: each segment starts where the previous
  // one ends, each id equals its position, and committed_end lies inside its own segment.
  if (segments.empty() || segments.front().start != 0) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const SegmentMetadata& segment = segments[i];
    if (segment.id != i) return false;
    if (segment.start > segment.committed_end || segment.committed_end > segment.end_exclusive) {
      return false;
    }
    if (i > 0 && segment.start != segments[i - 1].end_exclusive) return false;
  }
  return segments.back().end_exclusive == total;
}

// True only when some bytes are committed and the file is not complete; an untouched plan or a
// finished one can be reused even without Range.
bool partially_committed(const std::vector<SegmentMetadata>& segments) {
  const bool some_committed = std::any_of(segments.begin(), segments.end(),
                                          [](const auto& s) { return s.committed_end > s.start; });
  const bool some_incomplete = std::any_of(segments.begin(), segments.end(), [](const auto& s) {
    return s.committed_end != s.end_exclusive;
  });
  return some_committed && some_incomplete;
}

}  // namespace

std::vector<SegmentMetadata> plan_segments(uint64_t total, bool range_supported,
                                           uint64_t segment_size, uint8_t max_segments) {
  uint64_t count = 1;
  // The doubling saturates, so a huge segment_size makes the split threshold unreachable instead
  // of wrapping to a small value.
  const uint64_t twice = segment_size > UINT64_MAX / 2 ? UINT64_MAX : segment_size * 2;
  // Splitting needs Range support and at least two segments' worth of bytes. Example: total 100
  // MiB and segment_size 8 MiB give 12, clamped to 4 when max_segments is 4; a max_segments of 0
  // is treated as 1.
  if (range_supported && segment_size > 0 && total >= twice) {
    count = std::clamp<uint64_t>(total / segment_size, 1, std::max<uint8_t>(max_segments, 1));
  }
  std::vector<SegmentMetadata> segments;
  segments.reserve(count);
  // Boundaries come from scaled, so segment sizes differ by at most one byte: total 10 with count
  // 3 gives [0,3), [3,6), [6,10).
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t start = scaled(total, i, count);
    segments.push_back({.id = static_cast<uint32_t>(i),
                        .start = start,
                        .end_exclusive = scaled(total, i + 1, count),
                        .committed_end = start});
  }
  return segments;
}

std::optional<TaskMetadata> match_resume_metadata(const std::optional<TaskMetadata>& loaded,
                                                  const TaskFacts& facts) {
  if (!loaded) return std::nullopt;
  const TaskMetadata& saved = *loaded;
  if (saved.url != facts.url || saved.expected_sha256 != facts.expected_sha256 ||
      saved.total_bytes != facts.total || saved.final_url != facts.final_url) {
    return std::nullopt;
  }
  if (!validators_match(saved, facts)) return std::nullopt;
  if (!plan_is_well_formed(saved.segments, facts.total)) return std::nullopt;
  // Without Range, only a plan with nothing or everything committed is kept.
  if (!facts.range_supported && partially_committed(saved.segments)) return std::nullopt;
  return saved;
}

// Returns 2 when there is no metadata, 1 when the server lacks Range and the saved plan is partly
// committed, and 0 otherwise.
int has_unresumable_progress(const std::optional<TaskMetadata>& loaded, bool range_supported) {
  if (!loaded) return 2;
  if (range_supported) return 0;
  return partially_committed(loaded->segments) ? 1 : 0;
}

std::optional<std::string> resume_reset_reason(bool partial_files_present, bool unresumable) {
  // Without partial files there is nothing to reset, so no reason is given.
  if (!partial_files_present) return std::nullopt;
  if (unresumable)
    return std::string("server does not support Range for the saved partial progress");
  return std::string("metadata missing, invalid, or remote validator changed");
}

TaskMetadata build_task_metadata(const TaskFacts& facts, std::vector<SegmentMetadata> segments) {
  TaskMetadata metadata;
  metadata.url = facts.url;
  metadata.final_url = facts.final_url;
  metadata.total_bytes = facts.total;
  metadata.etag = facts.etag;
  metadata.last_modified = facts.last_modified;
  metadata.expected_sha256 = facts.expected_sha256;
  metadata.segments = std::move(segments);
  return metadata;
}

}  // namespace lumivane_lib::download::worker
