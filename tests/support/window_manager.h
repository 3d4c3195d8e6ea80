// A window manager (openbox) on a test's X server, for window tests that must hold with one as
// well as without: it decorates nothing of the kit's borderless windows, but it moves the input
// focus, raises what is clicked and sends WM_DELETE_WINDOW for Alt+F4. Stopped when it goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace knt::test {

class WindowManager {
 public:
  // Starts openbox on `display` and waits (at most 10 s) until it manages the screen.
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Whether it started and manages the screen.
  bool running() const { return ready_; }
  // Ends it (the screen is left without a window manager, its windows as it leaves them).
  void stop();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace knt::test
