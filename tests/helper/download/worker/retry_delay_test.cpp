// The retry back-off: SipHash against its reference values, the ranges per attempt, the cap,
// the stable jitter and Retry-After.
#include "download/worker/retry_delay.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "download/worker/siphash.h"

namespace lumivane_lib::download::worker {
namespace {

using std::chrono::milliseconds;

// The 2-4 variant is checked on an empty message, one full 8-byte block, and a full block with a
// 7-byte tail, which covers each way a message can end.
TEST(SipHash, MatchesTheReferenceVectorsOfSipHash24) {
  // Key 00..0f; messages 00, 00 01, ... (the reference implementation's vectors).
  const uint64_t k0 = 0x0706050403020100ull;
  const uint64_t k1 = 0x0f0e0d0c0b0a0908ull;
  std::vector<uint8_t> message;
  EXPECT_EQ(siphash::hash(2, 4, k0, k1, message), 0x726fdb47dd0e0e31ull);
  for (uint8_t i = 0; i < 8; ++i) message.push_back(i);
  EXPECT_EQ(siphash::hash(2, 4, k0, k1, message), 0x93f5f5799a932462ull);
  for (uint8_t i = 8; i < 15; ++i) message.push_back(i);
  EXPECT_EQ(siphash::hash(2, 4, k0, k1, message), 0xa129ca6149be45e5ull);
}

// The 1-3 variant differs from 2-4 with a zero key, changes when only the last byte of a 9-byte
// message changes, and repeats its value across calls.
TEST(SipHash, OneThreeDiffersFromTwoFourAndDependsOnEveryByte) {
  const std::vector<uint8_t> a = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> b = a;
  b.back() = 10;
  EXPECT_NE(siphash::hash13(a), siphash::hash(2, 4, 0, 0, a));
  EXPECT_NE(siphash::hash13(a), siphash::hash13(b));
  EXPECT_EQ(siphash::hash13(a), siphash::hash13(a));
}

// With a 1000 ms base and a 30000 ms cap, the full delay doubles each attempt (1000, 2000, 4000,
// 8000, 16000) and is capped at 30000 from attempt 6 on. Jitter keeps each result within [half,
// full] for every task id and target tried.
TEST(BackoffDelay, StaysBetweenHalfAndFullOfTheDoublingDelay) {
  const struct {
    uint32_t attempt;
    int64_t low, high;
  } cases[] = {{1, 500, 1000},   {2, 1000, 2000},   {3, 2000, 4000},  {4, 4000, 8000},
               {5, 8000, 16000}, {6, 15000, 30000}, {9, 15000, 30000}};
  for (const auto& c : cases) {
    for (const char* id : {"dl-1-1", "dl-1709280000000-2", "dl-0-7"}) {
      for (const RetryTarget& target :
           {RetryTarget::for_probe(false), RetryTarget::for_probe(true),
            RetryTarget::for_segment(0), RetryTarget::for_segment(15)}) {
        const milliseconds delay =
            backoff_delay(milliseconds(1000), milliseconds(30000), id, c.attempt, target);
        EXPECT_GE(delay.count(), c.low) << id << " attempt " << c.attempt;
        EXPECT_LE(delay.count(), c.high) << id << " attempt " << c.attempt;
      }
    }
  }
}

TEST(BackoffDelay, IsTheSameForTheSameTaskTargetAndAttemptOnly) {
  // The delay is a pure function of task id, attempt and target.
  const auto delay = [](const char* id, uint32_t attempt, RetryTarget target) {
    return backoff_delay(milliseconds(1000), milliseconds(30000), id, attempt, target).count();
  };
  EXPECT_EQ(delay("dl-5-1", 3, RetryTarget::for_segment(2)),
            delay("dl-5-1", 3, RetryTarget::for_segment(2)));
  // Over many tasks the jitter spreads: not every task waits the same.
  std::set<int64_t> seen;
  // Fifty task ids at attempt 3 all fall within [2000, 4000], yet more than ten distinct values
  // are required.
  for (int i = 0; i < 50; ++i) {
    seen.insert(delay(("dl-5-" + std::to_string(i)).c_str(), 3, RetryTarget::for_segment(2)));
  }
  EXPECT_GT(seen.size(), 10u);
}

TEST(BackoffDelay, HonoursATinyBaseAndSaturates) {
  // A zero base and cap leave only 0 or 1 ms.
  EXPECT_GE(backoff_delay(milliseconds(0), milliseconds(0), "t", 1, RetryTarget::for_probe(false))
                .count(),
            0);
  EXPECT_LE(backoff_delay(milliseconds(0), milliseconds(0), "t", 1, RetryTarget::for_probe(false))
                .count(),
            1);
  // Doubling INT64_MAX / 2 five times would overflow; the result must still stay above a quarter
  // of INT64_MAX rather than wrap.
  const auto huge = backoff_delay(milliseconds(INT64_MAX / 2), milliseconds(INT64_MAX), "t", 6,
                                  RetryTarget::for_probe(false));
  EXPECT_GE(huge.count(), INT64_MAX / 4);
}

TEST(RetryAfter, RaisesAShorterDelayOnly) {
  // Retry-After seconds become milliseconds and replace a shorter delay: 700 ms with 120 s gives
  // 120000.
  EXPECT_EQ(with_retry_after(milliseconds(700), 120).count(), 120000);
  EXPECT_EQ(with_retry_after(milliseconds(700), 300).count(), 300000);
  // A delay already longer than Retry-After (9000 ms against 2 s) is kept.
  EXPECT_EQ(with_retry_after(milliseconds(9000), 2).count(), 9000);
  EXPECT_EQ(with_retry_after(milliseconds(700), std::nullopt).count(), 700);
}

}  // namespace
}  // namespace lumivane_lib::download::worker
