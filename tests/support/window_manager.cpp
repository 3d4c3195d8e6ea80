/*
 * Starts openbox on a test display with its output discarded. It then polls xprop until the root
 * window names a supporting check window, which marks the screen as managed. running() stays false
 * if the display is empty, openbox is absent, spawning fails or the poll never succeeds.
 */
#include "support/window_manager.h"

#include <fcntl.h>
#include <spawn.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/xvfb_display.h"

namespace knt::test {

WindowManager::WindowManager(const std::string& display) {
  if (display.empty() || !have_tool("openbox")) return;
  std::vector<std::string> env_words = environment_with_display(display);
  std::vector<char*> envp;
  for (auto& w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);
  std::string name = "openbox", session = "--sm-disable";
  char* argv[] = {name.data(), session.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawnp(&pid_, "openbox", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  // It manages the screen once the root names its check window.
  for (int i = 0; i < 100 && !ready_; ++i) {
    const ToolRun check = run_tool(display, {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 5);
    ready_ = check.exit_code == 0 && check.output.find("window id") != std::string::npos;
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

WindowManager::~WindowManager() { stop(); }

void WindowManager::stop() {
  // stop_child ignores pid -1, so calling stop() twice, or after a failed start, does nothing.
  stop_child(pid_);
  pid_ = -1;
  ready_ = false;
}

}  // namespace knt::test
