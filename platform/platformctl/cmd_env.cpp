// platformctl env [NAME]: the Windows environment that a program of the machine starts with.
#include <cstdio>

#include "command.h"
#include "platform/env.h"
#include "platform/machine.h"

namespace platformctl {
namespace {

int run_env(const std::vector<std::string>& args) {
  if (args.size() > 1) return fail("usage: platformctl env [NAME]", 2);
  auto machine = platform::Machine::current();
  if (!machine) return fail(machine.error().message);
  // The environment is seeded from the machine first, so that the lookups below answer with the
  // machine's Windows variables.
  if (auto seeded = platform::env::seed_from_machine(**machine); !seeded) {
    return fail(seeded.error().message);
  }
  // With one name, only its value is printed; a name that is not set is a failure rather than an
  // empty line.
  if (args.size() == 1) {
    auto value = platform::env::get(args[0]);
    if (!value) return fail(args[0] + " is not set");
    std::printf("%s\n", value->c_str());
    return 0;
  }
  // Every Windows variable name is listed, each in the same NAME=value shape. One without a value
  // prints as "NAME=" instead of being skipped.
  for (const auto& name : platform::env::windows_variable_names()) {
    std::printf("%s=%s\n", name.c_str(), platform::env::get(name).value_or("").c_str());
  }
  return 0;
}

const bool kRegistered = register_command({
    .name = "env",
    .usage = "env [NAME]    (all Windows variables, or the value of one, names without case)",
    .summary = "print the Windows environment seeded from the machine",
    .examples = {"platformctl env",
                 "platformctl env LOCALAPPDATA"},
    .run = run_env,
});

}  // namespace
}  // namespace platformctl
