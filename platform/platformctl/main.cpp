// platformctl: create and inspect a simulated Windows machine (PLATFORM_ROOT).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "command.h"

namespace platformctl {
namespace {

std::map<std::string, Command>& commands() {
  static std::map<std::string, Command> table;
  return table;
}

int print_usage(std::FILE* out) {
  std::fprintf(out,
               "usage: platformctl COMMAND [ARGS]\n"
               "The machine is the folder named by PLATFORM_ROOT (init takes it as an argument).\n\n"
               "commands:\n");
  for (const auto& [name, command] : commands()) {
    std::fprintf(out, "  %-12s %s\n", name.c_str(), command.summary.c_str());
  }
  std::fprintf(out, "\n'platformctl help COMMAND' shows a command's usage.\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

bool register_command(Command command) {
  std::string name = command.name;
  commands().emplace(std::move(name), std::move(command));
  return true;
}

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "platformctl: %s\n", message.c_str());
  return code;
}

}  // namespace platformctl

int main(int argc, char** argv) {
  using namespace platformctl;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return print_usage(stderr);
  const std::string name = args.front();
  args.erase(args.begin());
  if (name == "help" || name == "--help" || name == "-h") {
    if (!args.empty()) {
      auto it = commands().find(args.front());
      if (it == commands().end()) return fail("unknown command '" + args.front() + "'", 2);
      std::printf("usage: platformctl %s\n", it->second.usage.c_str());
      return 0;
    }
    return print_usage(stdout);
  }
  auto it = commands().find(name);
  if (it == commands().end()) {
    fail("unknown command '" + name + "'", 2);
    return print_usage(stderr);
  }
  return it->second.run(args);
}
