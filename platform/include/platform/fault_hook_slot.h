// The slot behind a fault hook of the layer: a test installs a hook, the layer asks it at every
// step it guards. Product code never sets one.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace platform {

template <class Hook>
class FaultHookSlot {
 public:
  // Installs the hook for the whole process (an empty function removes it).
  void set(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
  }

  // What the hook answers for this step, or the "let it run" value when none is installed. The
  // hook is called outside the lock, so that it may itself use the layer it fails.
  template <class... Args>
  auto check(Args&&... args) const {
    using Answer = decltype(std::declval<const Hook&>()(std::forward<Args>(args)...));
    std::shared_ptr<const Hook> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    return hook ? (*hook)(std::forward<Args>(args)...) : Answer{};
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Hook> hook_;
};

}  // namespace platform
