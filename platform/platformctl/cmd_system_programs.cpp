// platformctl system-programs: copies this build's stand-ins (netsh.exe, regsvr32.exe, ...) into
// the machine, or those of the folder given with --from, and records which programs stand there.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "command.h"
#include "platform/machine.h"
#include "platform/system_programs.h"

namespace platformctl {
namespace {

std::string no_own_standins(const platform::Machine& machine) {
  std::string message =
      "no stand-ins of this build: KNT_STANDINS_DIR, \"standins_dir\" in machine.json and "
      "standins beside platformctl hold none";
  for (const std::string& damaged : platform::damaged_stamps(machine)) message += "; " + damaged;
  return message + "; name a folder with --from FOLDER";
}

int run_system_programs(const std::vector<std::string>& args) {
  std::optional<std::filesystem::path> from;
  if (args.size() == 2 && args[0] == "--from" && !args[1].empty()) {
    from = std::filesystem::path(args[1]);
  } else if (!args.empty()) {
    return fail("usage: platformctl system-programs [--from FOLDER]", 2);
  }
  auto machine = platform::Machine::current();
  if (!machine) return fail(machine.error().message);
  // Another build's folder named by KNT_STANDINS_DIR or machine.json is passed over: its
  // programs would not follow this build's machine.db.
  if (!from) from = platform::own_standins_dir(**machine);
  if (!from) return fail(no_own_standins(**machine));
  auto installed = platform::install_system_programs_from(**machine, *from);
  if (!installed) return fail(installed.error().message);
  for (const auto& path : *installed) std::printf("installed %s\n", path.c_str());
  std::printf("%zu program(s) installed from %s, the others were up to date\n", installed->size(),
              from->string().c_str());
  return 0;
}

const bool kRegistered = register_command({
    .name = "system-programs",
    .usage = "system-programs [--from FOLDER]",
    .summary = "install this build's stand-in system programs (or those of FOLDER) into the machine",
    .examples = {"KNT_STANDINS_DIR=build/bin/standins platformctl system-programs",
                 "platformctl system-programs --from /opt/corvanta/standins"},
    .run = run_system_programs,
});

}  // namespace
}  // namespace platformctl
