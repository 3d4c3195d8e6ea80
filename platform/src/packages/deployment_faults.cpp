#include "platform/deployment_faults.h"

#include <memory>
#include <mutex>

namespace platform::packages::deployment_faults {
namespace {

std::mutex g_mutex;
std::shared_ptr<const Hook> g_hook;

}  // namespace

void set_hook(Hook hook) {
  std::lock_guard lock(g_mutex);
  g_hook = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
}

int check(Step step, std::string_view host_path) {
  std::shared_ptr<const Hook> hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_hook;
  }
  return hook ? (*hook)(step, host_path) : 0;
}

}  // namespace platform::packages::deployment_faults
