#include "platform/file_faults.h"

#include "platform/fault_hook_slot.h"

namespace platform::file_faults {
namespace {

FaultHookSlot<Hook> g_slot;

}  // namespace

void set_hook(Hook hook) { g_slot.set(std::move(hook)); }

uint32_t check(Operation operation, std::string_view windows_path) {
  return g_slot.check(operation, windows_path);
}

}  // namespace platform::file_faults
