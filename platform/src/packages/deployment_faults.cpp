/*
 * Keeps one file-wide hook slot: set_hook replaces the hook, and each check of a deployment step
 * goes through that slot.
 */
#include "platform/deployment_faults.h"

#include "platform/fault_hook_slot.h"

namespace platform::packages::deployment_faults {
namespace {

FaultHookSlot<Hook> g_slot;

}  // namespace

void set_hook(Hook hook) { g_slot.set(std::move(hook)); }

int check(Step step, std::string_view host_path) { return g_slot.check(step, host_path); }

}  // namespace platform::packages::deployment_faults
