// platformctl set KEY JSON: changes one machine.json setting, such as the network routes and the
// trusted certificates that let a production host name be served from 127.0.0.1.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "command.h"
#include "platform/machine.h"

namespace platformctl {
namespace {

int run_set(const std::vector<std::string>& args) {
  if (args.size() != 2) return fail("usage: platformctl set KEY JSON", 2);
  const nlohmann::json value = nlohmann::json::parse(args[1], nullptr, false);
  if (value.is_discarded()) return fail("not JSON: " + args[1], 2);
  auto machine = platform::Machine::current();
  if (!machine) return fail(machine.error().message);
  if (auto set = (*machine)->set_setting(args[0], value); !set) return fail(set.error().message);
  platform::Machine::reload();
  if (auto reloaded = platform::Machine::current(); !reloaded) {
    return fail("machine.json no longer reads: " + reloaded.error().message);
  }
  return 0;
}

const bool kRegistered = register_command({
    .name = "set",
    .usage = "set KEY JSON    (for example: set connect_to '[\"cfg.corvanta.com:443:127.0.0.1:8443\"]')",
    .summary = "change one machine.json setting",
    .run = run_set,
});

}  // namespace
}  // namespace platformctl
