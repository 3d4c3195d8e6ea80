// The elevated step, run inside this process: the MSIX step, the Git installer and
// VirtualMachinePlatform; its only output is the result file.
#include <fmt/format.h>

#include <cstdio>
#include <limits>

#include "ai_tools/claude/claude.h"
#include "ai_tools/claude/powershell_scripts.h"
#include "ai_tools/claude/tree.h"
#include "ai_tools/claude/vmp.h"
#include "ai_tools/installer/msix/package_checks.h"
#include "ai_tools/powershell/child_wait.h"
#include "ai_tools/powershell/powershell_runner.h"
#include "logging/logger.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

using Failure = common::Unexpected<std::string>;

spdlog::logger& log() { return logging::logger(kLogTarget); }

// The installer runs with its own folder as the working folder and with all standard streams null.
// The wait uses the largest timeout, so it ends only when the child exits or the wait itself
// fails. Any outcome other than Output, or any nonzero exit code, becomes failure text.
TextResult run_git_installer(const GitInstaller& installer) {
  namespace process = platform::process;
  if (!is_file(installer.path)) return Failure{fmt::format("Git installer does not exist: {}", installer.path)};
  // The installer path is the first word of the command line, followed by the configured
  // arguments.
  std::vector<std::string> words{installer.path};
  words.insert(words.end(), installer.arguments.begin(), installer.arguments.end());
  auto child = process::start({.application = installer.path,
                               .command_line = process::join_command_line(words),
                               .working_folder = platform::path::parent(installer.path),
                               .std_in = process::Stdio::Null,
                               .std_out = process::Stdio::Null,
                               .std_err = process::Stdio::Null});
  if (!child) return Failure{fmt::format("start Git installer failed: {}", child.error().message)};
  const auto outcome = powershell::wait_child(*child, std::numeric_limits<uint64_t>::max());
  if (outcome.kind != powershell::ChildWaitOutcome::Kind::Output) {
    return Failure{fmt::format("wait for Git installer failed: {}", outcome.debug_text())};
  }
  if (outcome.exit_code != 0) {
    return Failure{fmt::format("Git installer exited with {}", powershell::exit_status_text(outcome.exit_code))};
  }
  return {};
}

// Any flags already set for completed steps are left as they are, so the result shows how far the
// run got.
void fail(ElevatedClaudeInstallResult& result, std::string_view code, std::string message) {
  result.success = false;
  result.error_code = std::string(code);
  result.error_message = std::move(message);
}

// Steps run in a fixed order: inspect the source folder, check the package identity, install the
// MSIX, run the optional Git installer, then set up VirtualMachinePlatform. The first failure
// stops the run, and its code is recorded.
ElevatedClaudeInstallResult run_steps(const ClaudeInstallRequest& request) {
  ElevatedClaudeInstallResult result;
  auto layout = inspect_source(request.source_folder);
  if (!layout) {
    fail(result, codes::kInvalidSourceDir, layout.error());
    return result;
  }
  // Nothing is provisioned for every user before the package is known to be Claude's.
  if (auto checked = installer::msix::check_package(layout->msix_path, kPackageIdentity); !checked) {
    fail(result, codes::kClaudeMsixInstallFailed, checked.error().detail);
    return result;
  }
  if (auto installed = run_powershell(claude_msix_script(powershell_quote(layout->msix_path)));
      !installed) {
    fail(result, codes::kClaudeMsixInstallFailed, installed.error());
    return result;
  }
  result.msix_installed = true;
  if (request.git_installer) {
    if (auto git = run_git_installer(*request.git_installer); !git) {
      fail(result, codes::kGitInstallFailed, git.error());
      return result;
    }
    // Set only when a Git installer was requested and it succeeded; otherwise the field stays at
    // its default.
    result.git_installed = true;
  }
  auto vmp = set_up_virtual_machine_platform();
  // A VirtualMachinePlatform failure is only logged and leaves the vmp fields and reboot_required
  // at their defaults; the install still counts as a success.
  if (vmp) {
    result.vmp_enabled_before = vmp->enabled_before;
    result.vmp_enabled_after = vmp->enabled_after;
    result.reboot_required = vmp->reboot_required;
  } else {
    log().warn("ai_tools claude_vmp_setup_failed action=continue_claude_install error={}", vmp.error());
  }
  result.success = true;
  return result;
}

}  // namespace

// The exit code is 0 on success, 1 when a step failed, and 2 when the result file could not be
// written, which overrides either of the others.
uint32_t run_elevated_task(const ClaudeInstallRequest& request) {
  log().info("ai_tools claude_elevated_task_running_in_current_process context={} result_file={}",
             request.operation_id, request.result_file);
  const ElevatedClaudeInstallResult result = run_steps(request);
  uint32_t exit_code = result.success ? 0 : 1;
  if (auto written = write_result_file(request.result_file, result); !written) {
    // Standard error is the only place this failure can be reported, since the result file is the
    // step's normal output.
    std::fprintf(stderr, "failed to write Claude elevated result file: %s\n", written.error().c_str());
    std::fflush(stderr);
    exit_code = 2;
  }
  log().info("ai_tools claude_elevated_task_completed_in_current_process context={} exit_code={}",
             request.operation_id, exit_code);
  return exit_code;
}

}  // namespace lumivane_lib::ai_tools::claude
