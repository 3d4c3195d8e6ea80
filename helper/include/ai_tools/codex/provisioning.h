// Provisioning the Codex package for all users: an elevated Windows PowerShell ("runas", hidden)
// runs Add-AppxProvisionedPackage and leaves a JSON result file in a private work folder beside
// the package. The process is waited for at most 1,200 seconds on the platform clock and never
// killed; only the result file decides the outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai_tools/codex/codex_manifest.h"
#include "ai_tools/codex/provisioning_result.h"
#include "ai_tools/trace/trace.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex {

inline constexpr std::chrono::milliseconds kElevatedWaitRound{5000};
inline constexpr std::chrono::seconds kElevatedWaitLimit{1200};
inline constexpr std::chrono::seconds kElevatedWaitingLineEvery{30};

// One wait on the elevated process's handle of up to the given time: still running when the time
// ran out, ended (its exit code, or the error of reading it), or the wait itself failed with an
// operating-system error.
struct StillRunning {};
struct ProcessEnded {
  std::optional<uint32_t> exit_code;
  std::string exit_code_error;  // empty when the code was read
};
struct WaitFailedWith {
  uint32_t os_error = 0;
};
using ElevatedWait =
    std::function<std::variant<StillRunning, ProcessEnded, WaitFailedWith>(std::chrono::milliseconds)>;

// The wait's end: the process ended, or the reason the wait stopped without it.
using ElevatedWaitEnd = common::Expected<ProcessEnded, std::string>;

// Rounds of one wait of up to 5,000 ms each, so the wait ends when the process does; a waiting line
// (phase provisioning) when 30 whole seconds have passed since the last one, and a stop after
// 1,200 whole seconds since `start`.
ElevatedWaitEnd wait_for_elevated_process(const ElevatedWait& wait, const trace::CodexInstallTrace& trace,
                                          std::chrono::steady_clock::time_point start);

// The work folder of a package path: ".codex-provision-{token}" beside it; nothing when the path
// has no parent folder.
std::optional<std::string> provisioning_work_folder(std::string_view package_path,
                                                    std::string_view operation_id);

// Deletes the result files and then the work folder; failures other than a missing file or
// folder are Warn lines (cleanup_failed, cleanup_directory_failed) and otherwise ignored.
void cleanup_provisioning_files(std::string_view work_folder, const trace::CodexInstallTrace& trace);

// What the elevated process left: ExitedWithoutResult when the result file cannot be read,
// decoded or parsed (the work files are deleted), else the judged result (deleted too).
ProvisioningOutcome read_provisioning_outcome(std::string_view work_folder, uint32_t pid,
                                              const ProcessEnded& ended,
                                              std::chrono::steady_clock::time_point start,
                                              const trace::CodexInstallTrace& trace);

struct ProvisioningRequest {
  std::string package_path;
  std::string powershell;  // the executable, chosen as the PowerShell runner chooses it
  // The -EncodedCommand text of the provisioning script for the temporary result path and the
  // result path.
  std::function<std::string(std::string_view temp_result, std::string_view result)> encoded_script;
};

// Runs the whole step and returns its outcome.
ProvisioningOutcome provision_with_elevation(const ProvisioningRequest& request,
                                             const trace::CodexInstallTrace& trace);

// The provisioning script for this package (identity name and version from the manifest), run by
// the chosen Windows PowerShell through provision_with_elevation.
ProvisioningOutcome provision_for_all_users(std::string_view package_path,
                                            const CodexManifest& manifest,
                                            const trace::CodexInstallTrace& trace);

}  // namespace lumivane_lib::ai_tools::codex
