/*
 * Arm starts a thread that waits up to a time limit and then, unless it was disarmed first, calls
 * an optional expiry callback and ends the child process's whole tree with the given exit code.
 * The watchdog object and its thread share one State through a shared_ptr: a mutex guards three
 * flags, and a condition variable wakes the thread when Disarm or EndNow sets one. Disarm cancels
 * the termination and joins the thread, and the destructor calls it. EndNow brings the termination
 * forward without waiting for the limit. Expired reports whether the thread chose to terminate.
 */
#include "child_watchdog.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace kntsetup::installer {

struct ChildWatchdog::State {
  explicit State(platform::process::ProcessHandle handle) : process(std::move(handle)) {}
  platform::process::ProcessHandle process;
  std::mutex mutex;
  std::condition_variable wake;
  bool disarmed = false;
  bool end_now = false;
  bool expired = false;
};

platform::Result<ChildWatchdog> ChildWatchdog::Arm(platform::process::ProcessHandle process,
                                                   std::chrono::milliseconds limit,
                                                   uint32_t exit_code,
                                                   std::function<void()> on_expiry) {
  auto state = std::make_shared<State>(std::move(process));
  auto body = [state, limit, exit_code, on_expiry = std::move(on_expiry)] {
    {
      std::unique_lock lock(state->mutex);
      // The predicate makes spurious wakeups harmless. If both flags are set, disarmed wins, so a
      // Disarm that follows EndNow before the thread wakes still spares the child.
      state->wake.wait_for(lock, limit, [&] { return state->disarmed || state->end_now; });
      if (state->disarmed) return;
      state->expired = true;
    }
    // The callback and the termination run outside the lock, so Expired callers are not held up by
    // them. Disarm's join still waits for both to finish.
    if (on_expiry) on_expiry();
    (void)state->process.terminate_tree(exit_code);
  };
  auto thread = platform::thread::Thread::start({.name = "child-watchdog"}, std::move(body));
  if (!thread) return thread.error();
  return ChildWatchdog(std::move(state), std::move(*thread));
}

ChildWatchdog::ChildWatchdog(std::shared_ptr<State> state, platform::thread::Thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

ChildWatchdog::~ChildWatchdog() { Disarm(); }

void ChildWatchdog::Disarm() {
  // With no state there is no thread to signal or join.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->disarmed = true;
  }
  state_->wake.notify_all();
  if (thread_.joinable()) (void)thread_.join();
}

void ChildWatchdog::EndNow() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->end_now = true;
  }
  state_->wake.notify_all();
}

bool ChildWatchdog::Expired() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->expired;
}

}  // namespace kntsetup::installer
