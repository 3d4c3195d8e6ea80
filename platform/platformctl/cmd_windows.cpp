// platformctl windows: the top-level windows of running programs; "windows close HWND" posts
// WM_CLOSE to one of them.
#include <cstdio>
#include <cstdlib>

#include "command.h"
#include "platform/windows.h"

namespace platformctl {
namespace {

// Enumerates first and returns fail's exit code, printing nothing, when that fails; a failed
// foreground lookup only leaves every row without the [foreground] mark.
int list_windows() {
  auto windows = platform::windows::enumerate();
  if (!windows) return fail(windows.error().message);
  auto foreground = platform::windows::foreground();
  std::printf("%8s %8s  %-24s %s\n", "HWND", "PID", "CLASS", "TITLE");
  for (const auto& w : *windows) {
    const bool front = foreground && *foreground == w.hwnd;
    // The HWND is printed in decimal, the form that "windows close" parses back; the marks are
    // appended in the order hidden, topmost, foreground.
    std::printf("%8llu %8u  %-24s %s%s%s%s\n", static_cast<unsigned long long>(w.hwnd), w.pid,
                w.class_name.c_str(), w.title.c_str(), w.visible ? "" : " [hidden]",
                w.topmost ? " [topmost]" : "", front ? " [foreground]" : "");
  }
  return 0;
}

int run_windows(const std::vector<std::string>& args) {
  if (args.empty()) return list_windows();
  if (args.size() == 2 && args[0] == "close") {
    char* end = nullptr;
    // Base 10 only: "0x10002" stops at the 'x', leaves end on it and is rejected below.
    const unsigned long long hwnd = std::strtoull(args[1].c_str(), &end, 10);
    if (!end || *end != '\0') return fail("not a window number: " + args[1], 2);
    if (auto posted = platform::windows::post_message(hwnd, platform::windows::kWmClose); !posted) {
      return fail(posted.error().message);
    }
    return 0;
  }
  // Any other argument shape, such as "close" without a number, is a usage error with exit code 2.
  return fail("usage: platformctl windows [close HWND]", 2);
}

const bool kRegistered = register_command({
    .name = "windows",
    .usage = "windows\n                   windows close HWND",
    .summary = "list the windows of running programs, or post WM_CLOSE to one",
    .examples = {"platformctl windows",
                 "platformctl windows close 65538"},
    .run = run_windows,
});

}  // namespace
}  // namespace platformctl
