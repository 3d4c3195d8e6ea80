// platformctl: create and inspect a simulated Windows machine (PLATFORM_ROOT).
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "command.h"

namespace platformctl {
namespace {

// A function-local static, so the table is built on first use even when another file's static
// initialiser registers a command before this file's statics exist; std::map keeps the names
// sorted, so the command list prints alphabetically.
std::map<std::string, Command>& commands() {
  static std::map<std::string, Command> table;
  return table;
}

// The exit code tells the two cases apart: 0 when the list was asked for on stdout, 2 when it is
// printed on stderr after a usage error.
int print_usage(std::FILE* out) {
  std::fprintf(out,
               "usage: platformctl COMMAND [ARGS]\n"
               "The machine is the folder named by PLATFORM_ROOT (init takes it as an argument).\n\n"
               "commands:\n");
  // The summaries start in one column, two blanks after the longest name.
  int width = 0;
  // With the names "reg" and "windows" the width is 7, so "reg" gets four padding blanks before
  // the two separating ones.
  for (const auto& [name, command] : commands()) width = std::max(width, static_cast<int>(name.size()));
  for (const auto& [name, command] : commands()) {
    std::fprintf(out, "  %-*s  %s\n", width, name.c_str(), command.summary.c_str());
  }
  std::fprintf(out, "\n'platformctl help COMMAND' shows a command's usage.\n");
  return out == stdout ? 0 : 2;
}

// A command's own help: its usage, what it does and how it is called.
int print_command_help(const Command& command) {
  std::printf("usage: platformctl %s\n%s\n", command.usage.c_str(), command.summary.c_str());
  std::fputs(command.examples.size() == 1 ? "\nexample:\n" : "\nexamples:\n", stdout);
  for (const std::string& example : command.examples) std::printf("  %s\n", example.c_str());
  return 0;
}

}  // namespace

// The name is copied out first so the key does not depend on evaluation order against the moved
// command; emplace keeps the first of two commands registered under one name.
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
      return print_command_help(it->second);
    }
    return print_usage(stdout);
  }
  auto it = commands().find(name);
  if (it == commands().end()) {
    fail("unknown command '" + name + "'", 2);
    return print_usage(stderr);
  }
  // run sees only the arguments after the command name.
  return it->second.run(args);
}
