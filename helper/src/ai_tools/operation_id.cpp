/*
 * Builds operation ids of the form "helper-<unix milliseconds>-<counter>"; the process-wide atomic
 * counter gives each call a different suffix, even when two calls fall in the same millisecond.
 */
#include "ai_tools/operation_id.h"

#include <atomic>

#include <fmt/format.h>

#include "platform/clock.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {
std::atomic<uint64_t> g_next_operation{0};
}  // namespace

uint64_t unix_millis(std::chrono::system_clock::time_point time) {
  const auto millis =
      std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Times before the epoch clamp to 0 instead of wrapping around as unsigned values.
  return millis < 0 ? 0 : static_cast<uint64_t>(millis);
}

std::string new_operation_id() {
  const uint64_t millis = unix_millis(platform::clock().now());
  return fmt::format("helper-{}-{}", millis, g_next_operation.fetch_add(1));
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
