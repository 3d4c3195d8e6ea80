/*
 * Runs elevated Codex provisioning from start to end. It prepares a work folder beside the
 * package, clears stale result files, checks that programs can use the package store, and starts
 * Windows PowerShell hidden with the runas verb and the encoded script. It then waits and hands
 * the ended process to read_provisioning_outcome. Any failure before the process starts returns
 * ProvisioningFailed after cleaning the folder. A wait that ends without the process ending
 * returns ProvisioningAmbiguous. The request's encoded_script is called once, after the folder and
 * both result paths exist.
 */
#include <fmt/format.h>

#include "ai_tools/codex/portable/retry.h"
#include "ai_tools/codex/provisioning.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/shell_execute.h"
#include "platform/system_programs.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

namespace path = platform::path;
using namespace std::chrono;

// OS error codes compared against below: a wait that timed out, and an elevation prompt that was
// cancelled.
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kCancelled = 1223;
constexpr int kShowHidden = 0;

// Adapts Child::wait to ElevatedWait: an exit code means the process ended, the timeout code means
// it is still running, and any other code means the wait failed. child is held by reference, so it
// must outlive every call of the returned function.
ElevatedWait wait_on_child(platform::process::Child& child) {
  return [&child](milliseconds timeout) -> std::variant<StillRunning, ProcessEnded, WaitFailedWith> {
    auto waited = child.wait(timeout);
    if (waited) return ProcessEnded{.exit_code = *waited, .exit_code_error = {}};
    if (waited.code() == kWaitTimeout) return StillRunning{};
    return WaitFailedWith{waited.code()};
  };
}

// Step 6: ShellExecuteExW "runas", hidden, keeping the process.
common::Expected<platform::process::Child, std::string> start_elevated(
    const ProvisioningRequest& request, const std::string& parameters) {
  // keep_process asks for the process to be returned, because the result can only be read after
  // waiting for it.
  auto started = platform::shell::execute(platform::shell::ExecuteRequest{
      .verb = "runas",
      .file = request.powershell,
      .parameters = parameters,
      .directory = {},
      .show_command = kShowHidden,
      .keep_process = true});
  if (!started) {
    // A declined prompt gets its own message; any other start error keeps the OS message and its
    // code.
    if (started.code() == kCancelled) {
      return common::unexpected(std::string("UAC authorization was cancelled (OS_ERROR_1223)"));
    }
    return common::unexpected(fmt::format("start elevated Windows PowerShell: {} (OS_ERROR_{})",
                                          started.error().message, started.code()));
  }
  // A start that returns no process cannot be waited on, so it counts as a failed start.
  if (!started->process) {
    return common::unexpected(std::string("elevated Windows PowerShell returned no process handle"));
  }
  return std::move(*started->process);
}

}  // namespace

ProvisioningOutcome provision_with_elevation(const ProvisioningRequest& request,
                                             const trace::CodexInstallTrace& trace) {
  // start is taken before any setup, so the wait limit and every traced duration count from here.
  const auto start = platform::clock().steady_now();
  const std::optional<std::string> work = provisioning_work_folder(request.package_path,
                                                                   trace.operation_id);
  if (!work) return ProvisioningFailed{"Codex package has no parent directory"};
  if (auto made = platform::file_ops::create_directories(*work); !made) {
    return ProvisioningFailed{fmt::format("create Codex provisioning directory {}: {} raw_os_error={}",
                                          *work, made.error().message,
                                          portable::optional_os_error(made.code()))};
  }
  // Stale result files from an earlier run with the same operation id are removed before the
  // start, so any file read later was written by this run. Removal errors are ignored here.
  const std::string result = path::join(*work, kProvisionResultFile);
  const std::string temp_result = path::join(*work, kProvisionResultTempFile);
  (void)platform::file_ops::remove_file(result);
  (void)platform::file_ops::remove_file(temp_result);
  // The elevated PowerShell provisions into the package store: it starts only where the
  // machine's programs can use the store, else the failure names the fix.
  if (auto usable = platform::programs_can_use_store(); !usable) {
    cleanup_provisioning_files(*work, trace);
    return ProvisioningFailed{usable.error().message};
  }
  trace::info(trace, "provisioning", "started",
              fmt::format("package_path={} result_path={}", request.package_path, result));
  // The script travels as -EncodedCommand, so its paths need no command-line quoting; the trace
  // line records it only as encoded_redacted.
  const std::string parameters =
      fmt::format("-NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand {}",
                  request.encoded_script(temp_result, result));
  trace::info(trace, "provisioning", "powershell_started",
              fmt::format("mode=runas window=hidden command=encoded_redacted executable={}",
                          request.powershell));
  auto child = start_elevated(request, parameters);
  if (!child) {
    cleanup_provisioning_files(*work, trace);
    return ProvisioningFailed{child.error()};
  }
  // pid is read while the process is known to exist, for use in trace lines and in the ambiguous
  // reason.
  const uint32_t pid = child->pid();
  trace::info(trace, "provisioning", "powershell_spawned", fmt::format("pid={}", pid));
  ElevatedWaitEnd end = wait_for_elevated_process(wait_on_child(*child), trace, start);
  if (!end) {
    // The elevated process is left running; its folder stays for diagnosis.
    const std::string reason = fmt::format(
        "elevated provisioning outcome is unknown: {}; process_id={}; work_dir={} retained for "
        "diagnosis",
        end.error(), pid, *work);
    trace::warn(trace, "provisioning", "ambiguous",
                fmt::format("duration_ms={} reason={}",
                            duration_cast<milliseconds>(platform::clock().steady_now() - start).count(),
                            reason));
    return ProvisioningAmbiguous{reason};
  }
  // The process has ended, with or without a readable exit code; reading, cleanup and judging
  // happen in read_provisioning_outcome.
  return read_provisioning_outcome(*work, pid, *end, start, trace);
}

}  // namespace lumivane_lib::ai_tools::codex
