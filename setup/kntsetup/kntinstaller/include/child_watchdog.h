// A time limit on a started program whose output is being read to its end: when the program runs
// past the limit, the watchdog ends it and every program it started, so its pipes close and the
// reader and the wait come back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/thread.h"

namespace kntsetup::installer {

class ChildWatchdog {
 public:
  // Arms a watchdog over `process` on a thread of its own. After `limit` it calls `on_expiry`
  // (from that thread) and ends the process tree with `exit_code`. Fails when the thread cannot
  // start.
  static platform::Result<ChildWatchdog> Arm(platform::process::ProcessHandle process,
                                             std::chrono::milliseconds limit, uint32_t exit_code,
                                             std::function<void()> on_expiry);
  ChildWatchdog(ChildWatchdog&&) noexcept = default;
  ChildWatchdog& operator=(ChildWatchdog&&) = delete;
  ~ChildWatchdog();  // disarms

  // Stops watching and joins the thread; the program is left alone from now on.
  void Disarm();
  // Whether the limit passed (or EndNow ran) and the program was ended.
  bool Expired() const;
  // Ends the program tree now, as if the limit had passed; no effect once disarmed.
  void EndNow();

  struct State;

 private:
  ChildWatchdog(std::shared_ptr<State> state, platform::thread::Thread thread);
  std::shared_ptr<State> state_;
  platform::thread::Thread thread_;
};

}  // namespace kntsetup::installer
