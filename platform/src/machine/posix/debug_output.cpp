/*
 * Appends text to the machine's debug.log, one line per input line, each prefixed with local time
 * and pid.
 */
#include "platform/debug_output.h"

#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "machine/posix/machine_log.h"

namespace platform::dialogs {

using machine_log::LockedLog;
using machine_log::local_time;
using machine_log::machine_file;
using machine_log::split_lines;

void debug_output(std::string_view text) {
  auto file = machine_file("debug.log");
  // Without a log file the text is dropped silently.
  if (!file) return;
  const std::string prefix =
      fmt::format("{} [pid {}] ", local_time("{:%Y-%m-%d %H:%M:%S}.{:03}"), ::getpid());
  std::string lines;
  for (std::string_view line : split_lines(text)) lines += prefix + std::string(line) + "\n";
  // Text with no lines writes nothing.
  if (lines.empty()) return;
  // A log that cannot be opened or appended to is ignored.
  if (auto log = LockedLog::open(*file)) (void)log->append(lines);
}

}  // namespace platform::dialogs
