/*
 * Keeps a mutex-guarded wall time and steady time that move only through sleep_for and advance,
 * while set_now moves the wall time alone. Each sleep is recorded, so a test can check every
 * single wait and their sum. ScopedFakeClock installs its clock through platform::set_clock and,
 * when the scope ends, puts back the clock that call returned.
 */
#include "support/fake_clock.h"

#include <algorithm>
#include <numeric>

namespace knt::test {

FakeClock::FakeClock(std::chrono::system_clock::time_point start)
    : wall_(start), steady_(std::chrono::hours(10)) {}

std::chrono::system_clock::time_point FakeClock::now() {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() {
  std::lock_guard lock(mutex_);
  return steady_;
}

void FakeClock::sleep_for(std::chrono::milliseconds duration) {
  // A negative duration is clamped, so neither clock runs backward; sleep_for(-5ms) still records
  // one sleep of 0 ms.
  duration = std::max(duration, std::chrono::milliseconds(0));
  std::lock_guard lock(mutex_);
  wall_ += duration;
  steady_ += duration;
  sleeps_.push_back(duration);
}

void FakeClock::advance(std::chrono::milliseconds duration) {
  duration = std::max(duration, std::chrono::milliseconds(0));
  std::lock_guard lock(mutex_);
  wall_ += duration;
  steady_ += duration;
}

void FakeClock::set_now(std::chrono::system_clock::time_point when) {
  std::lock_guard lock(mutex_);
  wall_ = when;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

std::chrono::milliseconds FakeClock::total_slept() const {
  std::lock_guard lock(mutex_);
  return std::accumulate(sleeps_.begin(), sleeps_.end(), std::chrono::milliseconds(0));
}

ScopedFakeClock::ScopedFakeClock(std::chrono::system_clock::time_point start)
    : clock_(std::make_shared<FakeClock>(start)), previous_(platform::set_clock(clock_)) {}

ScopedFakeClock::~ScopedFakeClock() { platform::set_clock(std::move(previous_)); }

}  // namespace knt::test
