// GetCurrentProcessId: the number of the running process, for names that must not collide
// between two processes working in one folder.
#pragma once

#include <cstdint>

namespace platform {

uint32_t current_process_id();

}  // namespace platform
