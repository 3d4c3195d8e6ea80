// Codex.exe stand-in: the Codex desktop program inside the Codex package (app\Codex.exe). It
// records how it was started and exits with the code machine.json gives it
// ("standins"."codex": "exit_code", "run_ms", as for the other program stand-ins).
#include <string>
#include <vector>

#include "platform/console.h"
#include "program.h"
#include "standin.h"

int main(int argc, char** argv) {
  standins::take_close_requests();
  platform::console::keep_running_on_closed_output();
  const std::vector<std::string> words(argv + 1, argv + argc);
  standins::run_program({.file_name = "Codex.exe",
                         .settings_key = "codex",
                         .mode = "start",
                         .arguments = words,
                         .window_class = "CodexWnd",
                         .window_title = "Codex"});
}
