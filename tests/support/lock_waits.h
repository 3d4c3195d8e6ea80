// Tests of a wait for a lock that another holder keeps: whether a thread of this process waits
// for the flock of a file now, however it waits (blocked in flock, or looking again after each
// sleep of the platform's clock), and a clock that counts those sleeps.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "platform/clock.h"

namespace knt::test {

// The platform's clock for a waiting thread: virtual time that moves only when the code sleeps,
// a count of the sleeps, and a short real pause per sleep so that a waiting thread leaves the
// processor to the test.
class CountingClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point now() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1709280000)) + elapsed();
  }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::time_point(std::chrono::hours(10)) + elapsed();
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    const long long elapsed = elapsed_ms_ += duration.count();
    ++sleeps_;
    if (at_ && elapsed >= at_ms_) std::exchange(at_, {})();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int sleeps() const { return sleeps_; }
  // Runs `action` on the sleeping thread at its first sleep that ends `when` or more after the
  // start. Set before the waiting thread starts.
  void at_elapsed(std::chrono::milliseconds when, std::function<void()> action) {
    at_ms_ = when.count();
    at_ = std::move(action);
  }

 private:
  std::chrono::milliseconds elapsed() const {
    return std::chrono::milliseconds(elapsed_ms_.load());
  }
  std::atomic<long long> elapsed_ms_{0};
  std::atomic<int> sleeps_{0};
  long long at_ms_ = 0;
  std::function<void()> at_;
};

// Whether some open file description waits in flock for the file or folder at `host` now: the
// kernel lists such a waiter in /proc/locks as "-> FLOCK ... <device>:<inode> ...".
inline bool blocked_in_flock(const std::filesystem::path& host) {
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Polls `condition` until it holds; false after a minute without it (the test then fails instead
// of hanging).
inline bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace knt::test
