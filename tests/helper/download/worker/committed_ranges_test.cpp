// The committed-range list and the write queue, driven without a network.
#include "download/worker/committed_ranges.h"

#include <gtest/gtest.h>

#include "download/worker/worker.h"
#include "download/worker/write_queue.h"

namespace lumivane_lib::download::worker {
namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// add takes a half-open range [start, end) and returns only the bytes it did not already cover.
// Here add(15, 35) overlaps both [10, 20) and [30, 40), so all three merge into one range [10,
// 40).
TEST(CommittedRanges, CountsOnlyNewlyCoveredBytesAndMerges) {
  CommittedRanges ranges;
  EXPECT_EQ(ranges.add(10, 20), 10u);
  EXPECT_EQ(ranges.add(30, 40), 10u);
  EXPECT_EQ(ranges.add(15, 35), 10u);  // only 20..30 is new
  EXPECT_EQ(ranges.ranges(), (Ranges{{10, 40}}));
  EXPECT_EQ(ranges.add(10, 40), 0u);   // re-sent bytes add nothing
  EXPECT_EQ(ranges.add(40, 50), 10u);  // touching ranges merge
  // An empty range adds nothing and leaves the list unchanged.
  EXPECT_EQ(ranges.add(5, 5), 0u);
  EXPECT_EQ(ranges.ranges(), (Ranges{{10, 50}}));
  // Over [10, 50) this counts 10 new bytes below it and 50 above it, which gives 60, and the whole
  // [0, 100) is then covered.
  EXPECT_EQ(ranges.add(0, 100), 60u);
  EXPECT_EQ(ranges.covered(), 100u);
}

TEST(CommittedRanges, SeedsFromTheSegmentsProgress) {
  const std::vector<SegmentMetadata> segments = {
      {.id = 0, .start = 0, .end_exclusive = 100, .committed_end = 40},
      {.id = 1, .start = 100, .end_exclusive = 200, .committed_end = 100},
      {.id = 2, .start = 200, .end_exclusive = 300, .committed_end = 300}};
  // Each segment gives [start, committed_end). Segment 1 has committed_end equal to its start, so
  // it gives nothing. The gap 40..200 keeps segments 0 and 2 apart, and the covered bytes are 40 +
  // 100 = 140.
  const CommittedRanges ranges = CommittedRanges::from_segments(segments);
  EXPECT_EQ(ranges.ranges(), (Ranges{{0, 40}, {200, 300}}));
  EXPECT_EQ(ranges.covered(), 140u);
}

TEST(CommittedRanges, ThePrefixEndsWhereTheRangeFromByteZeroEnds) {
  CommittedRanges ranges;
  EXPECT_EQ(ranges.prefix_end(), 0u);
  ranges.add(10, 20);
  EXPECT_EQ(ranges.prefix_end(), 0u);  // byte 0 is not written yet
  ranges.add(0, 5);
  EXPECT_EQ(ranges.prefix_end(), 5u);
  ranges.add(5, 10);  // closes the gap: the prefix reaches the later range's end
  EXPECT_EQ(ranges.prefix_end(), 20u);
  ranges.clear();
  EXPECT_EQ(ranges.prefix_end(), 0u);
}

BodyChunk chunk(std::string task, size_t size) {
  return BodyChunk{.task_id = std::move(task),
                   .generation = 1,
                   .segment_id = 0,
                   .offset = 0,
                   .bytes = std::vector<std::byte>(size)};
}

// needs_room_for is true only when the queued bytes plus the new chunk would pass the limit, and
// it is false on an empty queue. With 60 bytes queued and a limit of 100, 60 + 40 = 100 still fits
// but 60 + 41 does not.
TEST(WriteQueue, BoundsTheQueuedBytesButAlwaysTakesOneChunk) {
  WriteQueue queue(100);
  EXPECT_FALSE(queue.needs_room_for(1000));  // an empty queue takes any chunk
  queue.push(chunk("a", 1000));
  EXPECT_TRUE(queue.needs_room_for(1));
  EXPECT_EQ(queue.queued_bytes(), 1000u);
  ASSERT_TRUE(queue.take_oldest());
  EXPECT_EQ(queue.queued_bytes(), 0u);
  queue.push(chunk("a", 60));
  EXPECT_FALSE(queue.needs_room_for(40));
  EXPECT_TRUE(queue.needs_room_for(41));
}

TEST(WriteQueue, TakesTheOldestChunkOfOneTask) {
  WriteQueue queue(1 << 20);
  queue.push(chunk("a", 1));
  queue.push(chunk("b", 2));
  queue.push(chunk("a", 3));
  const std::string b = "b";
  // Given a task id, take_oldest returns that task's oldest chunk and skips older chunks of other
  // tasks.
  auto taken = queue.take_oldest(&b);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->bytes.size(), 2u);
  const std::string missing = "c";
  // An unknown task takes nothing, and the two chunks of "a" remain in their order.
  EXPECT_FALSE(queue.take_oldest(&missing));
  EXPECT_EQ(queue.take_oldest()->bytes.size(), 1u);
  EXPECT_EQ(queue.take_oldest()->bytes.size(), 3u);
  EXPECT_TRUE(queue.empty());
}

TEST(WriteQueue, SaysWhetherASegmentStillHasBytesWaiting) {
  WriteQueue queue(1 << 20);
  BodyChunk second = chunk("a", 4);
  second.segment_id = 2;
  queue.push(chunk("a", 1));
  queue.push(std::move(second));
  // holds matches on both the task id and the segment id, so another task's chunk for segment 0
  // does not count.
  EXPECT_TRUE(queue.holds("a", 0));
  EXPECT_TRUE(queue.holds("a", 2));
  EXPECT_FALSE(queue.holds("a", 1));
  EXPECT_FALSE(queue.holds("b", 0));
  ASSERT_TRUE(queue.take_oldest());
  EXPECT_FALSE(queue.holds("a", 0));
  EXPECT_TRUE(queue.holds("a", 2));
}

TEST(BufferBudget, SplitsSixteenMebibytesBetweenTransferBuffersAndTheQueue) {
  DownloadConfig config;
  EXPECT_EQ(body_buffer_capacity(config), 65536u);
  EXPECT_EQ(write_queue_limit(config), 8388608u);
  // 1024 connections at 16384 bytes each use the whole 16 MiB, which leaves nothing for the queue.
  config.max_total_connections = 1024;
  EXPECT_EQ(body_buffer_capacity(config), 16384u);
  EXPECT_EQ(write_queue_limit(config), 0u);  // each chunk is written before the next is queued
  config.max_total_connections = 0;
  EXPECT_EQ(body_buffer_capacity(config), 8u * 1024 * 1024);
}

}  // namespace
}  // namespace lumivane_lib::download::worker
