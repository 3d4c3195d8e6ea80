// The host half of starting a process: posix_spawn, or a fork that changes user first.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::process {

struct SpawnPlan {
  std::filesystem::path program;
  std::string shown;  // the program as errors name it: the machine's path, never the host's
  std::vector<std::string> argv;
  std::vector<std::string> envp;        // "NAME=value"
  std::filesystem::path working_folder;  // empty: the caller's
  std::array<Stdio, 3> stdio_modes{Stdio::Inherit, Stdio::Inherit, Stdio::Inherit};
  std::array<int, 3> child_fds{-1, -1, -1};  // the pipe ends for Stdio::Pipe
};

// Starts the plan in a new process group; the result is the child's id.
Result<Pid> spawn_plain(const SpawnPlan& plan);
// As spawn_plain, but as the user of the desktop session: the user who ran sudo when this
// process is root under sudo, else the current user.
Result<Pid> spawn_as_desktop_user(const SpawnPlan& plan);

}  // namespace platform::process
