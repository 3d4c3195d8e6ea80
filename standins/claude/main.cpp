// Claude.exe stand-in: Claude Desktop inside Claude.msix (app\Claude.exe), and, built a second
// time, claude.exe of the Claude Code runtime folder. It records how it was started and exits
// with the code machine.json gives it ("standins"."claude": "exit_code", "run_ms", as for the
// other program stand-ins).
#include <string>
#include <vector>

#include "platform/console.h"
#include "program.h"
#include "standin.h"

int main(int argc, char** argv) {
  standins::take_close_requests();
  platform::console::keep_running_on_closed_output();
  const std::vector<std::string> words(argv + 1, argv + argc);
  standins::run_program({.file_name = "Claude.exe",
                         .settings_key = "claude",
                         .mode = "start",
                         .arguments = words,
                         .window_class = "ClaudeWnd",
                         .window_title = "Claude"});
}
