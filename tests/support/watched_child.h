// Memory bounds of outside input: some work run in a forked child whose peak resident size the
// parent reads when it ends. A watchdog in the child ends it as soon as it passes a bound, so work
// that would take far more fails the test without exhausting the machine. The wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace knt::test {

struct WatchedChild {
  std::optional<int> exit_code;  // absent when the child did not exit by itself
  bool passed_watchdog = false;  // the child's resident size passed the watchdog's bound
  uint64_t peak_resident_bytes = 0;
  // This process's resident size when it forked the child, which the child starts from: what
  // the work itself took is the peak less this.
  uint64_t resident_at_fork = 0;
};

// This process's resident size now.
uint64_t resident_bytes();

// The most address space this process has held (VmPeak): an allocation asked for but never
// touched counts here, not in the resident size. A forked child starts it from its size at the
// fork.
uint64_t address_space_peak_bytes();

// Runs `work` in a forked child that exits with its answer (0 to 124). The watchdog ends the
// child once its resident size passes `watchdog_bytes`; a child still running after `limit` is
// killed and the test fails.
WatchedChild run_watched(const std::function<int()>& work, uint64_t watchdog_bytes,
                         std::chrono::seconds limit = std::chrono::minutes(5));

}  // namespace knt::test
