// platformctl shell: the shell-execute requests of the machine's programs (URLs and documents
// opened, programs started, pins) and their ExitWindowsEx requests, which are recorded only.
#include <cstdio>

#include "command.h"
#include "platform/shell_execute.h"
#include "platform/system_info.h"

namespace platformctl {
namespace {

// No arguments are accepted. Shell requests print first, then shutdown requests, each list
// followed by its count. Fields are quoted so empty ones stay visible. If reading shutdowns fails,
// the shell lines are already out and the command still fails.
int run_shell(const std::vector<std::string>& args) {
  if (!args.empty()) return fail("usage: platformctl shell", 2);
  auto requests = platform::shell::recorded_requests();
  if (!requests) return fail(requests.error().message);
  for (const auto& r : *requests) {
    std::printf("%s pid %u verb \"%s\" file \"%s\" parameters \"%s\" folder \"%s\" show %d: %s\n",
                r.time.c_str(), r.pid, r.verb.c_str(), r.file.c_str(), r.parameters.c_str(),
                r.directory.c_str(), r.show_command, r.outcome.c_str());
  }
  std::printf("%zu shell request(s)\n", requests->size());
  auto shutdowns = platform::system_info::shutdown_requests();
  if (!shutdowns) return fail(shutdowns.error().message);
  for (const auto& s : *shutdowns) {
    std::printf("%s pid %u ExitWindowsEx flags 0x%x reason 0x%x\n", s.time.c_str(), s.pid,
                s.flags, s.reason);
  }
  std::printf("%zu shutdown request(s)\n", shutdowns->size());
  return 0;
}

const bool kRegistered = register_command({
    .name = "shell",
    .usage = "shell",
    .summary = "list the recorded shell-execute and ExitWindowsEx requests",
    .examples = {"platformctl shell"},
    .run = run_shell,
});

}  // namespace
}  // namespace platformctl
