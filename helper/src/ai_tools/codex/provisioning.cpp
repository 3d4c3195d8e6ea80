/*
 * Handles the part of elevated provisioning that follows the start of the process. It waits for
 * the process, tracing progress and enforcing a time limit. It then reads and judges the JSON
 * result file written into the per-operation work folder, and removes that folder's files.
 * provision_with_elevation names the folder with provisioning_work_folder, waits with
 * wait_for_elevated_process and, once the process has ended, calls read_provisioning_outcome.
 * read_provisioning_outcome cleans up before it judges anything. Durations in every trace line are
 * measured from the one start time passed in by the caller.
 */
#include "ai_tools/codex/provisioning.h"

#include <fmt/format.h>

#include "ai_tools/codex/portable/retry.h"
#include "common/unicode.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/find_files.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

using namespace std::chrono;
namespace path = platform::path;

// Milliseconds from start to now, on the platform's steady clock.
long long ms_since(steady_clock::time_point start) {
  return duration_cast<milliseconds>(platform::clock().steady_now() - start).count();
}

// These codes are treated as "already missing", so removing a file or folder that is already gone
// is not reported.
bool is_missing(uint32_t code) { return code == 2 || code == 3; }

// Size text for the trace line: "None" when the file is not found, else "Some(n)" with the size of
// the first match.
std::string file_size_text(std::string_view file) {
  auto found = platform::find_files::find(file);
  if (!found || found->empty()) return "None";
  return fmt::format("Some({})", found->front().size);
}

}  // namespace

// Calls wait in rounds of kElevatedWaitRound until the process ends, the wait itself fails, or
// kElevatedWaitLimit has passed since start. The last two cases become error text, and the caller
// treats them as an unknown outcome rather than a failed one.
ElevatedWaitEnd wait_for_elevated_process(const ElevatedWait& wait, const trace::CodexInstallTrace& trace,
                                          steady_clock::time_point start) {
  // last_line starts at start, so the first "waiting" line appears only once
  // kElevatedWaitingLineEvery has passed, not after the first round.
  auto last_line = start;
  for (;;) {
    auto state = wait(kElevatedWaitRound);
    if (auto* ended = std::get_if<ProcessEnded>(&state)) return *ended;
    if (auto* failed = std::get_if<WaitFailedWith>(&state)) {
      return common::unexpected(fmt::format(
          "wait for elevated Windows PowerShell failed (OS_ERROR_{})", failed->os_error));
    }
    const auto now = platform::clock().steady_now();
    if (duration_cast<seconds>(now - last_line) >= kElevatedWaitingLineEvery) {
      trace::info(trace, "provisioning", "waiting", fmt::format("elapsed_ms={}", ms_since(start)));
      last_line = now;
    }
    // The limit is checked only after a round returns, so the total wait can exceed
    // kElevatedWaitLimit by up to one round.
    if (duration_cast<seconds>(now - start) >= kElevatedWaitLimit) {
      return common::unexpected(
          fmt::format("process did not finish within {} seconds", kElevatedWaitLimit.count()));
    }
  }
}

// Puts the work folder beside the package, for example a folder .codex-provision-op_1 next to it
// for operation id "op 1". Returns nothing when the path has no parent or no file name.
std::optional<std::string> provisioning_work_folder(std::string_view package_path,
                                                    std::string_view operation_id) {
  const std::string parent = path::parent(package_path);
  if (parent.empty() || path::file_name(package_path).empty()) return std::nullopt;
  return path::join(parent, ".codex-provision-" + sanitize_path_token(operation_id));
}

// Removes the final result file and the temp result file, then tries to remove the folder.
// Anything already missing is silent, and any other failure is only a warning, so cleanup never
// changes the outcome the caller returns.
void cleanup_provisioning_files(std::string_view work_folder, const trace::CodexInstallTrace& trace) {
  const auto warn = [&](std::string_view event, const std::string& where, const platform::Error& e) {
    trace::warn(trace, "provisioning", event,
                fmt::format("path={} error={} raw_os_error={}", where, e.message,
                            portable::optional_os_error(e.code)));
  };
  // The files go first, because the folder removal applies only to an empty directory.
  for (std::string_view name : {kProvisionResultFile, kProvisionResultTempFile}) {
    const std::string file = path::join(work_folder, name);
    auto removed = platform::file_ops::remove_file(file);
    if (!removed && !is_missing(removed.code())) warn("cleanup_failed", file, removed.error());
  }
  auto removed = platform::file_ops::remove_empty_directory(work_folder);
  if (!removed && !is_missing(removed.code())) {
    warn("cleanup_directory_failed", std::string(work_folder), removed.error());
  }
}

// Traces the exit code and the sizes of both result files, reads and checks the final result file,
// then cleans up. A missing, non-UTF-8 or unparsable file gives ProvisioningExitedWithoutResult
// whatever the exit code was; otherwise judge_provision_result decides from the JSON content.
ProvisioningOutcome read_provisioning_outcome(std::string_view work_folder, uint32_t pid,
                                              const ProcessEnded& ended,
                                              steady_clock::time_point start,
                                              const trace::CodexInstallTrace& trace) {
  const std::string result_path = path::join(work_folder, kProvisionResultFile);
  const std::string exit_text = provisioning_exit_code_text(ended.exit_code);
  trace::info(trace, "provisioning", "powershell_completed",
              fmt::format("duration_ms={} pid={} exit_code={} exit_code_error={} result_bytes={} "
                          "temp_result_bytes={}",
                          ms_since(start), pid, exit_text,
                          ended.exit_code_error.empty() ? "none" : ended.exit_code_error,
                          file_size_text(result_path),
                          file_size_text(path::join(work_folder, kProvisionResultTempFile))));
  auto bytes = platform::file_ops::read_file(result_path);
  common::Expected<ProvisionResult, std::string> parsed =
      bytes ? parse_provision_result(*bytes)
            : common::Expected<ProvisionResult, std::string>(common::unexpected(
                  fmt::format("read {}: {} raw_os_error={}", result_path, bytes.error().message,
                              portable::optional_os_error(bytes.code()))));
  // A difference after the round trip through scalar values is taken as invalid UTF-8. This check
  // replaces any parse error for the same bytes, so the reported reason is the encoding.
  if (bytes && common::from_scalar_values(common::to_scalar_values(*bytes)) != *bytes) {
    parsed = common::unexpected(fmt::format("decode {} as UTF-8: stream did not contain valid UTF-8",
                                            result_path));
  } else if (bytes && !parsed) {
    // Prefixes the path onto the parser's reason, so the trace says which file failed.
    parsed = common::unexpected(fmt::format("parse {}: {}", result_path, parsed.error()));
  }
  // Cleanup runs before judging, so the result files are gone whichever outcome follows.
  cleanup_provisioning_files(work_folder, trace);
  if (!parsed) {
    const std::string reason = fmt::format(
        "elevated provisioning process {} exited with code {}, but its result is unavailable: {}",
        pid, exit_text, parsed.error());
    trace::warn(trace, "provisioning", "exited_without_result",
                fmt::format("duration_ms={} reason={}", ms_since(start), reason));
    return ProvisioningExitedWithoutResult{reason};
  }
  ProvisioningOutcome outcome = judge_provision_result(*parsed, exit_text);
  if (const auto* succeeded = std::get_if<ProvisioningSucceeded>(&outcome)) {
    trace::info(trace, "provisioning", "completed",
                fmt::format("duration_ms={} existing_provisioned={}", ms_since(start),
                            succeeded->existing_provisioned));
    // A success writes both a "completed" line and an "accepted" line.
    trace::info(trace, "provisioning", "accepted",
                fmt::format("existing_provisioned={}", succeeded->existing_provisioned));
  } else {
    trace::warn(trace, "provisioning", "failed",
                fmt::format("duration_ms={} {}", ms_since(start),
                            std::get<ProvisioningFailed>(outcome).reason));
  }
  return outcome;
}

}  // namespace lumivane_lib::ai_tools::codex
