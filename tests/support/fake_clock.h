// A clock for tests: time moves only when the code sleeps or the test advances it, so a wait of
// 1,200 seconds runs in microseconds and its length is checked exactly.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace knt::test {

class FakeClock final : public platform::Clock {
 public:
  // 2024-03-01 08:00:00 UTC.
  static constexpr std::chrono::system_clock::time_point kDefaultStart{
      std::chrono::seconds(1709280000)};

  // The wall clock starts at `start`; the monotonic clock at ten hours past its epoch.
  explicit FakeClock(std::chrono::system_clock::time_point start = kDefaultStart);

  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point steady_now() override;
  // Advances both clocks by `duration` (a negative one counts as zero), records it and returns at
  // once.
  void sleep_for(std::chrono::milliseconds duration) override;

  // Moves both clocks forward without counting a sleep.
  void advance(std::chrono::milliseconds duration);
  // Sets the wall clock alone, as a user changing the system time does.
  void set_now(std::chrono::system_clock::time_point when);

  // Every sleep so far, in order, and their sum.
  std::vector<std::chrono::milliseconds> sleeps() const;
  std::chrono::milliseconds total_slept() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// Installs a FakeClock as the process clock for the life of the scope, then puts the previous
// clock back.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(std::chrono::system_clock::time_point start = FakeClock::kDefaultStart);
  ~ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  FakeClock& clock() { return *clock_; }
  FakeClock* operator->() { return clock_.get(); }

 private:
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<platform::Clock> previous_;
};

}  // namespace knt::test
