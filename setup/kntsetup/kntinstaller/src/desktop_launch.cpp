/*
 * Starts a program as the desktop user and waits a bounded time for it, recording in the result
 * how far it got. The result is marked started once the process exists, and ended with an exit
 * code only if the process ended within the limit. Each failed stage logs a debug line and returns
 * early.
 */
#include "desktop_launch.h"

#include <fmt/format.h>

#include "platform/dialogs.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kntsetup::installer {

DesktopRunResult RunAsDesktopUserWithin(std::string_view program, std::string_view parameters,
                                        std::chrono::milliseconds limit) {
  DesktopRunResult result;
  if (!platform::process::desktop_shell_running()) {
    platform::dialogs::debug_output("RunAsDesktopUserWithin: no desktop shell runs");
    return result;
  }
  // The program is quoted so a path with spaces stays one argument, and the child runs in the
  // program's own folder.
  auto child = platform::process::start({
      .command_line = fmt::format("\"{}\" {}", program, parameters),
      .working_folder = platform::path::parent(program),
      .as_desktop_user = true,
  });
  if (!child) {
    platform::dialogs::debug_output(
        fmt::format("RunAsDesktopUserWithin: {} did not start: {}", program, child.error().message));
    return result;
  }
  result.started = true;
  // A child that outlives the limit is left running; only the wait stops.
  auto code = child->wait(limit);
  if (!code) {
    platform::dialogs::debug_output(fmt::format(
        "RunAsDesktopUserWithin: {} still runs after {} ms; not waited for further", program,
        limit.count()));
    return result;
  }
  result.ended = true;
  result.exit_code = *code;
  return result;
}

}  // namespace kntsetup::installer
