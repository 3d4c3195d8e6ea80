// Corvanta-host.exe stand-in: the product's host process, which the install script names in its
// firewall rules. It records its command-line words under the mode "start" and exits.
//
// machine.json "standins"."corvanta_host": "exit_code" (default 0), "run_ms" (default 0;
// negative: until asked to close).
#include <string>
#include <vector>

#include "platform/console.h"
#include "program.h"
#include "standin.h"

int main(int argc, char** argv) {
  standins::take_close_requests();
  platform::console::keep_running_on_closed_output();
  const std::vector<std::string> words(argv + 1, argv + argc);
  standins::run_program({.file_name = "Corvanta-host.exe",
                         .settings_key = "corvanta_host",
                         .mode = "start",
                         .arguments = words});
}
