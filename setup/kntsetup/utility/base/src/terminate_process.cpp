/*
 * Ends processes, either one by PID with a grace period for it to close itself, or every process
 * whose executable name is in a list.
 */
#include <chrono>

#include <fmt/format.h>

#include "debug_trace.h"
#include "kntbase/kntprocesstoolhelp.h"
#include "platform/dialogs.h"
#include "platform/paths.h"

namespace kntsetup {

namespace {

constexpr std::chrono::milliseconds kGracePeriod{3000};

}  // namespace

// True only when the process is seen to end within the grace period after the close request, or
// after it was forced to end.
bool TerminateProcessByPid(uint32_t pid) {
  if (pid == 0) {
    platform::dialogs::debug_output("Invalid PID (0), returning FALSE");
    return false;
  }
  // Each window of the process gets SC_CLOSE and WM_CLOSE, which ask the program to close.
  (void)platform::windows::close_windows_of(pid);
  (void)EnablePrivilege("SeDebugPrivilege", true);
  auto process = platform::process::ProcessHandle::open(pid);
  if (!process) {
    platform::dialogs::debug_output(fmt::format(
        " Failed to open process with PID: {}, error code: {}", pid, process.code()));
    return false;
  }
  // The process has 3 s to close itself; only then is it forced to end, with exit code 0.
  if (!process->wait(kGracePeriod)) {
    // A failed terminate still counts if the process ended in the meantime.
    if (auto ended = process->terminate(0); !ended && !process->has_ended()) {
      platform::dialogs::debug_output(fmt::format(
          "[TerminateProcessByPid] Failed to terminate process with PID: {}, error code: {}", pid,
          ended.code()));
      return false;
    }
  }
  return process->wait(kGracePeriod).ok();
}

void KillProcessesByName(const std::vector<std::string>& names) {
  for (const auto& entry : platform::process::snapshot()) {
    for (const auto& name : names) {
      // Executable names are compared with the platform's rule for comparing names; entries
      // without a name are skipped.
      if (entry.exe_file.empty() || !platform::path::equal_names(entry.exe_file, name)) continue;
      if (auto process = platform::process::ProcessHandle::open(entry.pid)) {
        (void)process->terminate(10000);
      }
      // A process that matches several names is terminated only once.
      break;
    }
  }
}

}  // namespace kntsetup
