/*
 * One process-wide atomic flag, false until set_process_is_32bit changes it, and read by
 * process_is_32bit.
 */
#include "platform/process_bitness.h"

#include <atomic>

namespace platform::registry {

namespace {

std::atomic<bool> g_process_is_32bit{false};

}  // namespace

void set_process_is_32bit(bool is_32bit) { g_process_is_32bit.store(is_32bit); }

bool process_is_32bit() { return g_process_is_32bit.load(); }

}  // namespace platform::registry
