// corvanta_helper: installs one AI coding tool per run. Log lines go to standard error, stage
// lines to standard output, and the exit code reports the result to the installer.
#include <cstdio>
#include <string>
#include <vector>

#include "ai_tools/ai_tool_helper/ai_tool_helper.h"
#include "cli/command_line.h"
#include "logging/logger.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace {

// The Windows variables (LOCALAPPDATA, TEMP, ...) come from the machine when the parent did not
// pass them.
void seed_environment() {
  auto machine = platform::Machine::current();
  if (!machine) {
    lumivane_lib::logging::logger("lumivane_lib")
        .warn("corvanta_helper machine_unavailable error={}", machine.error().message);
    return;
  }
  if (auto seeded = platform::env::seed_from_machine(**machine); !seeded) {
    lumivane_lib::logging::logger("lumivane_lib")
        .warn("corvanta_helper environment_seed_failed error={}", seeded.error().message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::console::keep_running_on_closed_output();
  lumivane_lib::logging::install_from_environment();
  seed_environment();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const uint32_t exit_code = lumivane_lib::cli::run(
      args,
      [](const lumivane_lib::ai_tools::HelperArgs& parsed) {
        return lumivane_lib::ai_tools::ai_tool_helper::run(parsed);
      },
      stderr);
  // The installer reads the full exit code that the platform records for it.
  platform::exit_process(exit_code);
}
