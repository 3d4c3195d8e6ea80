// Whether Git is on the machine: "git --version" through the search path.
#include <chrono>
#include <limits>

#include "ai_tools/claude/claude.h"
#include "ai_tools/powershell/child_wait.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace lumivane_lib::ai_tools::claude {

// Returns the same two switches on every call, each time as a new vector.
std::vector<std::string> silent_install_arguments() { return {"/VERYSILENT", "/NORESTART"}; }

bool git_available() {
  namespace process = platform::process;
  auto child = process::start({.application = "git",
                               .command_line = "git --version",
                               .std_in = process::Stdio::Null,
                               .std_out = process::Stdio::Pipe,
                               .std_err = process::Stdio::Pipe});
  // A failed start, for example when no git is on the search path, counts as Git being absent
  // rather than as an error.
  if (!child) return false;
  powershell::CapturedOutput captured;
  const auto outcome =
      powershell::wait_child(*child, std::numeric_limits<uint64_t>::max(), &captured);
  // When the pipes were not read to their end and no read failed, the rest is read for at most
  // five seconds; that read's result is ignored, and a short read can only make the "git version"
  // check below fail.
  if (!captured.ended && captured.read_error.empty()) {
    (void)child->collect_output(&captured.out, &captured.err, std::chrono::milliseconds(5000));
  }
  // All three must hold; the text is lowered first, so "Git Version" in any case matches.
  return outcome.kind == powershell::ChildWaitOutcome::Kind::Output && outcome.exit_code == 0 &&
         platform::path::ascii_lower(captured.out).find("git version") != std::string::npos;
}

}  // namespace lumivane_lib::ai_tools::claude
