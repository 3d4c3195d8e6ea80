// A request to end a running helper early, through the helper runner's own termination (the
// watchdog that ends the helper's process tree). The install window asks for it when the user
// closes the window during the install; a run that has not started its helper yet does not start
// it at all.
#pragma once

#include <functional>
#include <mutex>

namespace kntsetup::installer {

class HelperStop {
 public:
  // Ends the attached helper now (if one runs) and keeps every later run from starting.
  void Request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    if (end_) end_();
  }
  bool Requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // The runner's side: how to end the helper it supervises; false when a stop was already asked
  // for (the helper is then ended at once by the caller).
  bool Attach(std::function<void()> end) {
    std::lock_guard lock(mutex_);
    if (requested_) return false;
    end_ = std::move(end);
    return true;
  }
  void Detach() {
    std::lock_guard lock(mutex_);
    end_ = nullptr;
  }

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::function<void()> end_;
};

}  // namespace kntsetup::installer
