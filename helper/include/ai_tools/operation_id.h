// Operation ids of the install routes: "helper-<milliseconds since 1970>-<counter>", the counter
// process-wide, starting at 0, so two ids of the same millisecond still differ.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lumivane_lib::ai_tools::ai_tool_helper {

// A new operation id from the platform clock.
std::string new_operation_id();

// The milliseconds part: whole milliseconds since 1970-01-01 UTC; 0 for an earlier time.
uint64_t unix_millis(std::chrono::system_clock::time_point time);

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
