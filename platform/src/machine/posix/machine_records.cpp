/*
 * Gives machine records the local time of the machine's clock, to the second, and this process's
 * id.
 */
#include "machine/machine_records.h"

#include <unistd.h>

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/clock.h"

namespace platform::records {

std::string now_text() {
  const auto now = std::chrono::system_clock::to_time_t(clock().now());
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(now));
}

uint32_t current_pid() { return static_cast<uint32_t>(::getpid()); }

}  // namespace platform::records
