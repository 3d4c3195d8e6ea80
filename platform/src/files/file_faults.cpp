#include "platform/file_faults.h"

#include <memory>
#include <mutex>

namespace platform::file_faults {

namespace {

std::mutex g_mutex;
std::shared_ptr<const Hook> g_hook;

}  // namespace

void set_hook(Hook hook) {
  std::lock_guard lock(g_mutex);
  g_hook = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
}

uint32_t check(Operation operation, std::string_view windows_path) {
  std::shared_ptr<const Hook> hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_hook;
  }
  // Called outside the lock so that a hook may itself use the file layer.
  return hook ? (*hook)(operation, windows_path) : 0;
}

}  // namespace platform::file_faults
