// Runs one script in Windows PowerShell without a window, with a deadline, and returns what it
// printed; a run past its deadline is ended with its whole process tree. The script text itself
// is never logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ai_tools/trace/trace.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::powershell {

// The script's standard output decoded as UTF-8 (invalid bytes replaced) and trimmed, or an error
// text. Every trace line of the run carries `phase`.
common::Expected<std::string, std::string> run_powershell(std::string_view script,
                                                           uint64_t timeout_seconds,
                                                           const trace::CodexInstallTrace& trace,
                                                           std::string_view phase);

// "exit code: 1", or "exit code: 0xc0000005" when the top bit is set.
std::string exit_status_text(uint32_t code);

}  // namespace lumivane_lib::ai_tools::powershell
