#include "machine/posix/machine_log.h"

#include <fmt/chrono.h>

#include <chrono>
#include <ctime>

#include "platform/clock.h"
#include "platform/machine.h"

namespace platform::machine_log {

namespace fs = std::filesystem;

std::optional<fs::path> machine_file(const char* name) {
  auto machine = Machine::current();
  if (!machine) return std::nullopt;
  return (*machine)->root() / name;
}

std::string local_time(const char* format_with_ms) {
  const auto now = clock().now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  return fmt::format(fmt::runtime(format_with_ms), fmt::localtime(seconds), ms.count());
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    std::size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    text.remove_prefix(next);
  }
  return lines;
}

}  // namespace platform::machine_log
