// platformctl system-programs: copies the built stand-ins (netsh.exe, regsvr32.exe, ...) from the
// folder named by KNT_STANDINS_DIR (or machine.json "standins_dir") into the machine.
#include <cstdio>

#include "command.h"
#include "platform/machine.h"
#include "platform/system_programs.h"

namespace platformctl {
namespace {

int run_system_programs(const std::vector<std::string>& args) {
  if (!args.empty()) return fail("usage: platformctl system-programs", 2);
  auto machine = platform::Machine::current();
  if (!machine) return fail(machine.error().message);
  if (!platform::standins_dir(**machine)) {
    return fail("no stand-ins folder: set KNT_STANDINS_DIR (or \"standins_dir\" in machine.json)");
  }
  auto installed = platform::install_system_programs(**machine);
  if (!installed) return fail(installed.error().message);
  for (const auto& path : *installed) std::printf("installed %s\n", path.c_str());
  std::printf("%zu program(s) installed, the others were up to date\n", installed->size());
  return 0;
}

const bool kRegistered = register_command({
    .name = "system-programs",
    .usage = "system-programs",
    .summary = "install the stand-in system programs (KNT_STANDINS_DIR) into the machine",
    .examples = {"KNT_STANDINS_DIR=build/bin/standins platformctl system-programs"},
    .run = run_system_programs,
});

}  // namespace
}  // namespace platformctl
