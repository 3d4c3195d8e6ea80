/*
 * Keeps one process-wide fault-hook slot that check() asks for each operation and Windows path,
 * plus an atomic count of folder listings whose relaxed ordering keeps it exact without ordering
 * it against other memory.
 */
#include "platform/file_faults.h"

#include <atomic>

#include "platform/fault_hook_slot.h"

namespace platform::file_faults {
namespace {

FaultHookSlot<Hook> g_slot;
std::atomic<uint64_t> g_listings{0};

}  // namespace

void set_hook(Hook hook) { g_slot.set(std::move(hook)); }

uint32_t check(Operation operation, std::string_view windows_path) {
  return g_slot.check(operation, windows_path);
}

uint64_t folder_listings() { return g_listings.load(std::memory_order_relaxed); }

void count_folder_listing() { g_listings.fetch_add(1, std::memory_order_relaxed); }

}  // namespace platform::file_faults
