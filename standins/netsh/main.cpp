// netsh.exe stand-in: the firewall rule commands the install script runs; any other command
// fails with netsh's message.
#include <cstdio>
#include <string>
#include <vector>

#include "firewall_command.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::console::keep_running_on_closed_output();
  const std::vector<std::string> words(argv + 1, argv + argc);
  const netsh::Outcome outcome = netsh::run(words);
  std::fwrite(outcome.output.data(), 1, outcome.output.size(), stdout);
  std::fflush(stdout);
  platform::exit_process(static_cast<uint32_t>(outcome.exit_code));
}
