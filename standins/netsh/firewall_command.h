// The "advfirewall firewall add|delete|show rule" commands of netsh, over the machine's firewall
// table (platform/firewall.h).
#pragma once

#include <string>
#include <vector>

namespace netsh {

struct Outcome {
  int exit_code = 0;
  std::string output;  // what netsh writes to its standard output, lines ending in CR LF
};

// Runs the command given as netsh's argument words (without the program's own name).
Outcome run(const std::vector<std::string>& words);

}  // namespace netsh
