// An X server of a test's own: Xvfb on a free display (it picks the number itself and reports it),
// at a chosen DPI, stopped when the fixture goes. Also runs the desktop tools of window tests
// (xdotool, knt_screenshot) with that display, never through a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace knt::test {

class XvfbDisplay {
 public:
  // Starts Xvfb with a 1280x1024 screen at `dpi`; display() is empty when it could not start.
  explicit XvfbDisplay(int dpi = 96);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", or "" when no server runs.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs a program from the search path (or a full path) with `args` and DISPLAY set to
// `display`; its standard output and exit code. Bounded by `limit_seconds`.
struct ToolRun {
  int exit_code = -1;
  std::string output;
};
ToolRun run_tool(const std::string& display, const std::vector<std::string>& args,
                 int limit_seconds = 30);

// Runs a program as run_tool does with its output discarded; its exit code (-1 when it did not
// end by itself within the limit). For a tool that leaves a child of its own behind, which would
// hold run_tool's pipe open: xclip serving the clipboard until another owner takes it or the
// display ends.
int run_tool_detached(const std::string& display, const std::vector<std::string>& args,
                      int limit_seconds = 30);

// Whether a program is on the search path.
bool have_tool(const std::string& name);

// This process's environment with DISPLAY set to `display` ("NAME=value" entries).
std::vector<std::string> environment_with_display(const std::string& display);

// Ends a child that a test started (SIGTERM, SIGKILL after 5 s) and reaps it; nothing for pid <= 0.
void stop_child(pid_t pid);

}  // namespace knt::test
