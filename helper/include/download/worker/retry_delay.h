// The back-off of a retried probe or segment: exponential, capped, with a jitter that is the
// same for the same task, target and attempt (SipHash-1-3 with zero keys over those values).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivane_lib::download::worker {

// What is retried: the probe (HEAD or Range) or one segment.
struct RetryTarget {
  bool probe = true;
  bool range_probe = false;
  uint32_t segment_id = 0;

  static RetryTarget for_probe(bool range_probe) { return {true, range_probe, 0}; }
  static RetryTarget for_segment(uint32_t id) { return {false, false, id}; }
};

// min(base x 2^min(attempt-1, 5), cap), at least 1 ms, then a point between its half and itself
// chosen by the hash; all arithmetic saturates.
std::chrono::milliseconds backoff_delay(std::chrono::milliseconds base,
                                        std::chrono::milliseconds cap, std::string_view task_id,
                                        uint32_t attempt, const RetryTarget& target);

// The back-off raised to a server's Retry-After, when that is longer.
std::chrono::milliseconds with_retry_after(std::chrono::milliseconds delay,
                                           std::optional<uint64_t> retry_after_s);

}  // namespace lumivane_lib::download::worker
