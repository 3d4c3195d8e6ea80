// platformctl's subcommands register themselves from their own files, one file per subcommand.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platformctl {

struct Command {
  std::string name;     // "reg"
  std::string usage;    // one or more lines: "reg query KEY [NAME]"
  std::string summary;  // one line for the command list
  // Whole shell command lines, shown by 'platformctl help NAME'; at least one.
  std::vector<std::string> examples;
  // Arguments after the command name. Returns the process exit code; prints errors to stderr.
  std::function<int(const std::vector<std::string>& args)> run;
};

// Called from a static initialiser in each command's file; returns true.
bool register_command(Command command);

// Prints "platformctl: <message>" to stderr and returns 1 (or `code`).
int fail(const std::string& message, int code = 1);

}  // namespace platformctl
