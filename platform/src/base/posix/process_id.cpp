/*
 * Reports getpid's value, cast to a 32-bit unsigned number.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace platform {

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

}  // namespace platform
