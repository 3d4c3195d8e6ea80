/*
 * Computes retry delays: exponential backoff limited by a cap, then spread over the upper half of
 * that value by a keyed hash of the task id, attempt and retry target. The same inputs always give
 * the same delay, while different segments or probes of one task land on different ones. A
 * server's Retry-After can only lengthen the result.
 */
#include "download/worker/retry_delay.h"

#include <algorithm>
#include <vector>

#include "download/worker/siphash.h"

namespace lumivane_lib::download::worker {

namespace {

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

uint64_t non_negative(std::chrono::milliseconds value) {
  return value.count() < 0 ? 0 : static_cast<uint64_t>(value.count());
}

void append_u32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::chrono::milliseconds backoff_delay(std::chrono::milliseconds base,
                                        std::chrono::milliseconds cap, std::string_view task_id,
                                        uint32_t attempt, const RetryTarget& target) {
  // Attempts 0 and 1 both use the base; the exponent stops at 5, so growth ends at 32 times base.
  // Example: base 500 ms at attempt 4 gives 4000 ms before the cap.
  const uint32_t exponent = std::min<uint32_t>(attempt == 0 ? 0 : attempt - 1, 5);
  uint64_t d =
      std::min(saturating_mul(non_negative(base), uint64_t{1} << exponent), non_negative(cap));
  d = std::max<uint64_t>(d, 1);
  const uint64_t half = d / 2;
  // The hashed bytes are the task id, a 0xff separator, the little-endian attempt, then a tag byte
  // telling a probe (0, followed by the range flag) from a segment (1, followed by its id).
  std::vector<uint8_t> bytes(task_id.begin(), task_id.end());
  bytes.push_back(0xff);
  append_u32(bytes, attempt);
  if (target.probe) {
    bytes.push_back(0);
    bytes.push_back(target.range_probe ? 1 : 0);
  } else {
    bytes.push_back(1);
    append_u32(bytes, target.segment_id);
  }
  const uint64_t h = siphash::hash13(bytes);
  const uint64_t span = d - half + 1;  // d >= 1, so this never overflows
  // The delay lands in [d/2, d]. Example: d 4000 gives half 2000 and span 2001, so 2000 to 4000
  // ms.
  const uint64_t delay = half + h % span;
  return std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(delay, INT64_MAX)));
}

std::chrono::milliseconds with_retry_after(std::chrono::milliseconds delay,
                                           std::optional<uint64_t> retry_after_s) {
  if (!retry_after_s) return delay;
  const auto asked = std::chrono::milliseconds(static_cast<int64_t>(*retry_after_s) * 1000);
  // The longer of the backoff and the seconds asked by Retry-After wins.
  return delay < asked ? asked : delay;
}

}  // namespace lumivane_lib::download::worker
