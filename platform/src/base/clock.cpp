/*
 * Provides a process-wide, replaceable clock: clock() and set_clock() share one mutex-guarded slot
 * holding a shared_ptr that starts as, and falls back to, the real system clock. tick_count and
 * sleep_ms read through whichever clock is installed at the time.
 */
#include "platform/clock.h"

#include <mutex>
#include <thread>

namespace platform {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
  }
};

// The real clock is never destroyed, so a thread still sleeping while the process exits holds a
// valid object; installed() is never destroyed for the same reason.
std::shared_ptr<Clock> real_clock() {
  static RealClock* real = new RealClock;
  // The no-op deleter keeps shared_ptr from ever deleting the leaked singleton.
  return std::shared_ptr<Clock>(real, [](Clock*) {});
}

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Clock> clock = real_clock();
};

Installed& installed() {
  static Installed* instance = new Installed;
  return *instance;
}

}  // namespace

Clock& clock() {
  Installed& state = installed();
  std::lock_guard lock(state.mutex);
  return *state.clock;
}

std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> clock) {
  Installed& state = installed();
  std::lock_guard lock(state.mutex);
  std::shared_ptr<Clock> previous = std::move(state.clock);
  // A null clock restores the real one; the previous clock is returned so the caller can reinstall
  // it.
  state.clock = clock ? std::move(clock) : real_clock();
  return previous;
}

uint32_t tick_count() {
  auto since_epoch = clock().steady_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Steady milliseconds are truncated to 32 bits, so the count wraps every 2^32 ms; 4294967297 ms
  // gives 1.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void sleep_ms(uint32_t ms) { clock().sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
