// The segment plan and the decision to resume a saved sidecar or start over.
#include "download/worker/resume_plan.h"

#include <gtest/gtest.h>

namespace lumivane_lib::download::worker {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kSegment = 20 * kMiB;

// The count follows the whole 20 MiB segments that fit: 40 MiB - 1 gives 1, 40 MiB gives 2 and 100
// MiB gives 5. For 1 GiB, 51 would fit, but the count is capped at 16. Without range support, or
// at size zero, the file stays one segment.
TEST(PlanSegments, SplitsLargeRangeFilesAndKeepsOthersWhole) {
  const struct {
    uint64_t total;
    bool ranges;
    size_t count;
  } cases[] = {{40 * kMiB - 1, true, 1}, {40 * kMiB, true, 2},    {100 * kMiB, true, 5},
               {1024 * kMiB, true, 16},  {1024 * kMiB, false, 1}, {0, true, 1}};
  // Every plan covers [0, total) with no gaps, numbers its ids in order, and starts with nothing
  // committed.
  for (const auto& c : cases) {
    const auto plan = plan_segments(c.total, c.ranges, kSegment, 16);
    ASSERT_EQ(plan.size(), c.count) << c.total;
    EXPECT_EQ(plan.front().start, 0u);
    EXPECT_EQ(plan.back().end_exclusive, c.total);
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].id, i);
      EXPECT_EQ(plan[i].committed_end, plan[i].start);
      if (i > 0) {
        EXPECT_EQ(plan[i].start, plan[i - 1].end_exclusive);
      }
    }
  }
  const auto two = plan_segments(40 * kMiB, true, kSegment, 16);
  // The file is split evenly rather than in kSegment steps: 40 MiB / 2 puts the first boundary at
  // 20 MiB.
  EXPECT_EQ(two[0].end_exclusive, 20 * kMiB);
  const auto sixteen = plan_segments(1024 * kMiB, true, kSegment, 16);
  // When the cap applies, segments grow beyond kSegment: 1024 MiB / 16 puts segment 1 at 64 MiB.
  EXPECT_EQ(sixteen[1].start, 64 * kMiB);
}

// Boundaries of a UINT64_MAX-byte file must not wrap: the plan still has 16 pieces and ends
// exactly at UINT64_MAX.
TEST(PlanSegments, SaturatesInsteadOfOverflowing) {
  const auto plan = plan_segments(UINT64_MAX, true, kSegment, 16);
  ASSERT_EQ(plan.size(), 16u);
  EXPECT_EQ(plan.back().end_exclusive, UINT64_MAX);
}

// This is the resource as the current probe sees it; each case below changes one field of it or of
// the sidecar.
TaskFacts facts() {
  return TaskFacts{.url = "https://example.test/pkg.msix",
                   .final_url = "https://cdn.example.test/pkg.msix",
                   .total = 1000,
                   .etag = std::string("\"v1\""),
                   .last_modified = std::string("Tue, 01 Oct 2024 10:00:00 GMT"),
                   .expected_sha256 = std::string(64, 'a'),
                   .range_supported = true};
}

// The sidecar uses 400-byte segments over 1000 bytes, which gives two segments, [0, 500) and [500,
// 1000); only segment 0's progress is set.
TaskMetadata saved(uint64_t committed_first) {
  TaskMetadata metadata = build_task_metadata(facts(), plan_segments(1000, true, 400, 16));
  metadata.segments[0].committed_end = committed_first;
  return metadata;
}

TEST(MatchResumeMetadata, KeepsASidecarOfTheSameResource) {
  // A sidecar of the same resource with partial progress is kept, and no sidecar never matches.
  EXPECT_TRUE(match_resume_metadata(saved(100), facts()));
  EXPECT_FALSE(match_resume_metadata(std::nullopt, facts()));
}

// Each case breaks one thing. It may break identity (url, hash, final url) or size. It may break
// the validators: a changed ETag, a weak ETag on both sides, an ETag on one side only, or none at
// all. It may break the plan's shape: a gap, progress past segment 0's end of 500, a missing
// segment, or a wrong id. Or range support may be lost.
TEST(MatchResumeMetadata, DropsASidecarThatDescribesSomethingElse) {
  const struct {
    const char* name;
    void (*change)(TaskMetadata&, TaskFacts&);
  } cases[] = {
      {"url", [](TaskMetadata& m, TaskFacts&) { m.url = "https://other.test/"; }},
      {"hash", [](TaskMetadata& m, TaskFacts&) { m.expected_sha256 = std::string(64, 'b'); }},
      {"size", [](TaskMetadata&, TaskFacts& f) { f.total = 1001; }},
      {"final url", [](TaskMetadata& m, TaskFacts&) { m.final_url = "https://x.test/"; }},
      {"etag changed", [](TaskMetadata&, TaskFacts& f) { f.etag = "\"v2\""; }},
      {"weak etag", [](TaskMetadata& m, TaskFacts& f) { m.etag = f.etag = "W/\"v1\""; }},
      {"one etag", [](TaskMetadata& m, TaskFacts&) { m.etag.reset(); }},
      {"no validators",
       [](TaskMetadata& m, TaskFacts& f) {
         // The comma expressions clear both ETags and the saved Last-Modified, while the current
         // facts keep theirs, so no validator is left on both sides.
         m.etag.reset(), f.etag.reset(), m.last_modified.reset();
       }},
      {"gap", [](TaskMetadata& m, TaskFacts&) { m.segments[1].start += 1; }},
      {"beyond end", [](TaskMetadata& m, TaskFacts&) { m.segments[0].committed_end = 501; }},
      {"short plan", [](TaskMetadata& m, TaskFacts&) { m.segments.pop_back(); }},
      {"ids", [](TaskMetadata& m, TaskFacts&) { m.segments[1].id = 5; }},
      {"no ranges now", [](TaskMetadata&, TaskFacts& f) { f.range_supported = false; }},
  };
  for (const auto& c : cases) {
    TaskMetadata metadata = saved(100);
    TaskFacts current = facts();
    c.change(metadata, current);
    EXPECT_FALSE(match_resume_metadata(metadata, current)) << c.name;
  }
}

// When neither side has an ETag, equal Last-Modified values are enough to match.
TEST(MatchResumeMetadata, MatchesByLastModifiedWhenNeitherHasAnETag) {
  TaskMetadata metadata = saved(100);
  TaskFacts current = facts();
  metadata.etag.reset();
  current.etag.reset();
  EXPECT_TRUE(match_resume_metadata(metadata, current));
}

// Without ranges, a one-segment sidecar is kept only with progress of 0 or the full 1000 bytes; 10
// bytes cannot be continued.
TEST(MatchResumeMetadata, WithoutRangesKeepsOnlyEmptyOrCompleteProgress) {
  TaskFacts current = facts();
  current.range_supported = false;
  TaskMetadata whole = build_task_metadata(current, plan_segments(1000, false, 400, 16));
  EXPECT_TRUE(match_resume_metadata(whole, current));
  whole.segments[0].committed_end = 1000;
  EXPECT_TRUE(match_resume_metadata(whole, current));
  whole.segments[0].committed_end = 10;
  EXPECT_FALSE(match_resume_metadata(whole, current));
}

TEST(ResumeReset, NamesTheReason) {
  // Observed mapping: no sidecar gives 2, progress without range support gives 1, and resumable
  // progress or zero progress gives 0.
  EXPECT_EQ(has_unresumable_progress(std::nullopt, true), 2);
  EXPECT_EQ(has_unresumable_progress(saved(100), true), 0);
  EXPECT_EQ(has_unresumable_progress(saved(100), false), 1);
  EXPECT_EQ(has_unresumable_progress(saved(0), false), 0);
  // No reset gives no reason; otherwise the second flag chooses between the two messages.
  EXPECT_FALSE(resume_reset_reason(false, true));
  EXPECT_EQ(resume_reset_reason(true, true),
            "server does not support Range for the saved partial progress");
  EXPECT_EQ(resume_reset_reason(true, false),
            "metadata missing, invalid, or remote validator changed");
}

}  // namespace
}  // namespace lumivane_lib::download::worker
