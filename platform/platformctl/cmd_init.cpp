// platformctl init DIR: creates a machine at DIR (or opens the one there, unchanged).
#include <cstdio>

#include "command.h"
#include "platform/env.h"
#include "platform/machine.h"

namespace platformctl {
namespace {

// open_or_create opens an existing machine at DIR unchanged or makes a new one. The environment is
// then seeded, so a seeding error fails init even though the machine already stands at DIR.
int run_init(const std::vector<std::string>& args) {
  if (args.size() != 1) return fail("usage: platformctl init DIR", 2);
  auto machine = platform::Machine::open_or_create(args[0]);
  if (!machine) return fail(machine.error().message);
  if (auto seeded = platform::env::seed_from_machine(*machine); !seeded) {
    return fail(seeded.error().message);
  }
  const auto& s = machine->settings();
  std::printf("machine %s\n", machine->root().c_str());
  // Version, build, architecture and code page are printed as plain unsigned numbers with %u.
  std::printf("  Windows %u.%u build %u, architecture %u, user %s, %s, code page %u\n",
              s.major_version, s.minor_version, s.build_number, s.processor_architecture,
              s.user_name.c_str(), s.elevated ? "elevated" : "not elevated", s.ansi_code_page);
  // One line per volume: its letter, drive type, bus, media and file system, separated by spaces.
  for (const auto& v : s.volumes) {
    std::printf("  %c: %s %s %s %s\n", v.letter, v.drive_type.c_str(), v.bus.c_str(),
                v.media.c_str(), v.file_system.c_str());
  }
  return 0;
}

const bool kRegistered = register_command({
    .name = "init",
    .usage = "init DIR",
    .summary = "create a machine at DIR (an existing one is opened, never overwritten)",
    .examples = {"platformctl init /tmp/my-machine"},
    .run = run_init,
});

}  // namespace
}  // namespace platformctl
