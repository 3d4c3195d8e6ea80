/*
 * Starts a program as the desktop user and brings a window to the front. RunAsDesktopUser checks
 * for a desktop shell, derives the working folder from the program path, starts the child and,
 * when asked, waits for its exit code; ForceForegroundWindow shows a window and raises it.
 */
#include <fmt/format.h>

#include "debug_trace.h"
#include "kntbase/kntprocesstoolhelp.h"

namespace kntsetup {

// Returns true only when the child started and, if waited for, ended with exit code 0; `exit_code`
// may be null and is left untouched when the wait itself fails.
bool RunAsDesktopUser(std::string_view program, std::string_view parameters, bool wait,
                      uint32_t* exit_code) {
  if (!platform::process::desktop_shell_running()) {
    KNT_DEBUG_FAILURE("RunAsDesktopUser: no desktop shell runs", 0);
    return false;
  }
  // The program's folder is the working folder; a bare name runs in the caller's.
  const size_t slash = program.rfind('\\');
  // For "C:\app\tool.exe" the folder is "C:\app"; for "tool.exe" it is empty.
  const std::string folder(slash == std::string_view::npos ? std::string_view()
                                                           : program.substr(0, slash));
  auto child = platform::process::start({
      .command_line = fmt::format("\"{}\" {}", program, parameters),
      .working_folder = folder,
      .as_desktop_user = true,
  });
  if (!child) {
    KNT_DEBUG_FAILURE(fmt::format("RunAsDesktopUser: {} did not start", program), child.code());
    return false;
  }
  // Without a wait, success means only that the child started.
  if (!wait) return true;
  auto code = child->wait();
  if (!code) return false;
  // The exit code is stored even when it is non-zero, so the caller can see why the result is
  // false.
  if (exit_code) *exit_code = *code;
  return *code == 0;
}

void ForceForegroundWindow(platform::windows::Hwnd hwnd) {
  namespace windows = platform::windows;
  (void)windows::show_window(hwnd, windows::kSwShowNormal);
  (void)windows::set_topmost(hwnd, true);
  (void)windows::set_topmost(hwnd, false);
  (void)windows::set_foreground(hwnd);
}

}  // namespace kntsetup
