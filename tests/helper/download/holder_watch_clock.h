// A clock for tests of a run that waits for the run holding its part file: the real time,
// except that the waiting run's looks at the holder are counted and announced and take a
// millisecond instead of their real pause.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "download/manager/other_run.h"
#include "platform/clock.h"

namespace knt::test {

// The waiting run's looks are its sleeps of the holder poll (manager::kHolderPoll).
class HolderWatchClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() + slept_;
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    if (duration == lumivane_lib::download::manager::kHolderPoll) {
      std::function<void()> on_wait;
      {
        std::lock_guard lock(mutex_);
        ++holder_waits_;
        if (count_as_slept_) slept_ += duration;
        on_wait = on_wait_;
      }
      changed_.notify_all();
      if (on_wait) on_wait();
      duration = std::chrono::milliseconds(1);
    }
    std::this_thread::sleep_for(duration);
  }

  int holder_waits() {
    std::lock_guard lock(mutex_);
    return holder_waits_;
  }
  // Runs on the waiting run's thread at each look at the holder.
  void set_on_wait(std::function<void()> on_wait) {
    std::lock_guard lock(mutex_);
    on_wait_ = std::move(on_wait);
  }
  // Until a run has waited for the holder or `done` holds; false after a minute without either.
  bool wait_until_waiting_or(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return holder_waits_ > 0 || done(); });
  }
  void notify() { changed_.notify_all(); }
  // From now on the monotonic clock moves on by each look's whole pause, as if it had been slept.
  void count_holder_waits_as_slept() {
    std::lock_guard lock(mutex_);
    count_as_slept_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int holder_waits_ = 0;
  std::chrono::milliseconds slept_{0};
  bool count_as_slept_ = false;
  std::function<void()> on_wait_;
};

}  // namespace knt::test
