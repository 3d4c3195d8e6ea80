// Uninstall.exe stand-in: the product's uninstaller, which the uninstall entry and the start-menu
// shortcut start. It records its command-line words under the mode "start" and exits; running
// Uninst.dar0 and Uninst.dar1 is the business of the real uninstaller's own script host.
//
// machine.json "standins"."uninstall": "exit_code" (default 0), "run_ms" (default 0; negative:
// until asked to close).
#include <string>
#include <vector>

#include "platform/console.h"
#include "program.h"
#include "standin.h"

int main(int argc, char** argv) {
  standins::take_close_requests();
  platform::console::keep_running_on_closed_output();
  const std::vector<std::string> words(argv + 1, argv + argc);
  standins::run_program({.file_name = "Uninstall.exe",
                         .settings_key = "uninstall",
                         .mode = "start",
                         .arguments = words});
}
