// Time behind an interface: the wall clock, a monotonic clock and sleeping. Tests install a fake
// clock (tests/support) that advances when the code sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The process clock: the real one unless a test installed another. Thread-safe.
Clock& clock();
// Installs a clock (nullptr restores the real one). Returns the one it replaced, which the caller
// keeps alive while other threads may still be using it (a test swaps clocks while its code under
// test is idle).
std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> clock);

// GetTickCount: milliseconds of the monotonic clock, wrapping at 2^32.
uint32_t tick_count();
void sleep_ms(uint32_t ms);

}  // namespace platform
