// Corvanta.exe stand-in: the product's main program. It records how it was started (mode and
// words, see below), shows its main window (class "CorvantaWnd", title "Corvanta") in the
// machine's window table while it runs, and exits with the code machine.json gives it.
//
// Modes, from the first word: "--backup-ai-tool-configs" [--legacy-upgrade] is
// "backup-ai-tool-configs", "--setup-ai-tool-shortcut" <tool> is "setup-ai-tool-shortcut",
// "--uninstall" [--restore-ai-tool-configs] is "uninstall"; anything else ("install_codex",
// "/menu", "/auto", no word at all) is "start".
//
// machine.json "standins"."corvanta": "exit_code" (default 0) and "run_ms" (default 0; negative:
// until asked to close), each overridable per mode under "modes", e.g.
//     "corvanta": {"modes": {"start": {"run_ms": -1}, "backup-ai-tool-configs": {"exit_code": 2}}}
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "program.h"
#include "standin.h"

namespace {

std::string mode_of(const std::vector<std::string>& words) {
  if (words.empty()) return "start";
  const std::string_view first = words.front();
  if (first == "--backup-ai-tool-configs") return "backup-ai-tool-configs";
  if (first == "--setup-ai-tool-shortcut") return "setup-ai-tool-shortcut";
  if (first == "--uninstall") return "uninstall";
  return "start";
}

}  // namespace

int main(int argc, char** argv) {
  standins::take_close_requests();
  platform::console::keep_running_on_closed_output();
  const std::vector<std::string> words(argv + 1, argv + argc);
  standins::run_program({.file_name = "Corvanta.exe",
                         .settings_key = "corvanta",
                         .mode = mode_of(words),
                         .arguments = words,
                         .window_class = "CorvantaWnd",
                         .window_title = "Corvanta"});
}
