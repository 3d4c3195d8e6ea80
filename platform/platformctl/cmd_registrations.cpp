// platformctl registrations: the DLL registrations regsvr32 was asked for, with their outcome.
#include <cstdio>

#include "command.h"
#include "platform/dll_registrations.h"

namespace platformctl {
namespace {

// No arguments are accepted. Each recorded request is one line, with result printed as an unsigned
// exit code; the count follows even when it is zero, and a failed read prints only the failure.
int run_registrations(const std::vector<std::string>& args) {
  if (!args.empty()) return fail("usage: platformctl registrations", 2);
  auto registrations = platform::dll_registrations::list();
  if (!registrations) return fail(registrations.error().message);
  for (const auto& r : *registrations) {
    std::printf("%s pid %u %s %s: exit code %u\n", r.time.c_str(), r.pid,
                r.unregister ? "unregister" : "register", r.dll_path.c_str(), r.result);
  }
  std::printf("%zu registration request(s)\n", registrations->size());
  return 0;
}

const bool kRegistered = register_command({
    .name = "registrations",
    .usage = "registrations",
    .summary = "list the DLL registrations regsvr32 was asked for",
    .examples = {"platformctl registrations"},
    .run = run_registrations,
});

}  // namespace
}  // namespace platformctl
