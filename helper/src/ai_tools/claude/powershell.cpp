// Windows PowerShell runs of the Claude route: hidden, -Command with the plain script text, no
// time limit; both output pipes are drained while the script runs.
#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "ai_tools/claude/claude.h"
#include "ai_tools/claude/powershell_scripts.h"
#include "ai_tools/powershell/child_wait.h"
#include "ai_tools/powershell/powershell_command.h"
#include "ai_tools/powershell/powershell_runner.h"
#include "ai_tools/powershell/system_programs.h"
#include "common/unicode.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace process = platform::process;
using Failure = common::Unexpected<std::string>;

constexpr uint64_t kNoTimeLimit = std::numeric_limits<uint64_t>::max();
// The output left in the pipes once PowerShell has ended is read within this bound, so that a
// grandchild still holding them cannot stall the route.
constexpr std::chrono::milliseconds kOutputDrainLimit{5000};

std::string replace_invalid_utf8(std::string_view bytes) {
  return common::from_scalar_values(common::to_scalar_values(bytes));
}

}  // namespace

std::string powershell_quote(std::string_view path) { return powershell::powershell_literal(path); }

common::Expected<std::string, std::string> run_powershell(std::string_view script) {
  const std::string executable = powershell::powershell_executable();
  auto child = process::start(
      {.application = executable,
       .command_line = process::join_command_line(
           {executable, "-NoProfile", "-NonInteractive", "-Command",
            std::string(kCommandPrefix) + std::string(script)}),
       .std_in = process::Stdio::Null,
       .std_out = process::Stdio::Pipe,
       .std_err = process::Stdio::Pipe});
  if (!child) return Failure{fmt::format("start Windows PowerShell failed: {}", child.error().message)};
  powershell::CapturedOutput captured;
  const powershell::ChildWaitOutcome outcome = powershell::wait_child(*child, kNoTimeLimit, &captured);
  if (outcome.kind != powershell::ChildWaitOutcome::Kind::Output) {
    return Failure{fmt::format("wait for Windows PowerShell failed: {}", outcome.debug_text())};
  }
  if (!captured.ended && captured.read_error.empty()) {
    if (auto rest = child->collect_output(&captured.out, &captured.err, kOutputDrainLimit); !rest) {
      captured.read_error = rest.error().message;
    }
  }
  if (!captured.read_error.empty()) {
    return Failure{fmt::format("read Windows PowerShell output failed: {}", captured.read_error)};
  }
  if (outcome.exit_code != 0) {
    return Failure{fmt::format("Windows PowerShell exited with {}: {}",
                               powershell::exit_status_text(outcome.exit_code),
                               common::trim_white_space(replace_invalid_utf8(captured.err)))};
  }
  return common::trim_white_space(replace_invalid_utf8(captured.out));
}

}  // namespace lumivane_lib::ai_tools::claude
