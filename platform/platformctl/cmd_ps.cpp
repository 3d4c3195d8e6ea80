// platformctl ps [--all] [NAME]: the machine's processes (programs under the machine root), or
// every process with --all; NAME keeps those whose image name matches without case.
#include <cstdio>

#include "command.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platformctl {
namespace {

int run_ps(const std::vector<std::string>& args) {
  bool all = false;
  std::string name;
  for (const auto& arg : args) {
    if (arg == "--all") {
      all = true;
    } else if (name.empty() && !arg.starts_with("-")) {
      name = arg;
    } else {
      return fail("usage: platformctl ps [--all] [NAME]", 2);
    }
  }
  std::printf("%8s %8s  %s\n", "PID", "PPID", "IMAGE");
  for (const auto& entry : platform::process::snapshot()) {
    if (!all && entry.image_path.empty()) continue;
    if (!name.empty() && !platform::path::equal_names(entry.exe_file, name)) continue;
    const std::string image =
        entry.image_path.empty() ? entry.host_image.string() : entry.image_path;
    std::printf("%8u %8u  %s\n", entry.pid, entry.parent_pid,
                image.empty() ? "(image not readable)" : image.c_str());
  }
  return 0;
}

const bool kRegistered = register_command({
    .name = "ps",
    .usage = "ps [--all] [NAME]",
    .summary = "list the machine's processes (--all: every process), NAME filters by image",
    .examples = {"platformctl ps",
                 "platformctl ps --all corvanta.exe"},
    .run = run_ps,
});

}  // namespace
}  // namespace platformctl
