// The Claude route's steps below the workflow: unpacking Claude.zip, the layout of its Claude
// folder, Windows PowerShell runs with -Command, the Git check, the elevated step with its result
// file, the current-user registration probes and the runtime copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tools/error.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::claude {

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::claude";
// The identity Name of the Claude Desktop package (compared ASCII case-insensitively).
inline constexpr std::string_view kPackageIdentity = "Claude";
// The unpacked package may hold at most this many bytes.
inline constexpr uint64_t kExtractedSizeLimit = 8589934592ull;
inline constexpr std::string_view kResultFileName = "elevated-result.json";
inline constexpr std::string_view kGitInstallerFileName = "git-installer.exe";

using TextResult = common::Expected<void, std::string>;

struct ClaudeSourceLayout {
  std::string source_folder;
  std::string msix_path;
  std::string runtime_folder;
  std::string runtime_version;
};

struct GitInstaller {
  std::string path;
  std::vector<std::string> arguments;
};

struct ClaudeInstallRequest {
  std::string source_folder;
  std::optional<GitInstaller> git_installer;
  std::string result_file;
  std::string operation_id;
};

struct ElevatedClaudeInstallResult {
  bool success = false;
  bool reboot_required = false;
  bool msix_installed = false;
  bool git_installed = false;
  bool vmp_enabled_before = false;
  bool vmp_enabled_after = false;
  std::optional<std::string> error_code{};
  std::optional<std::string> error_message{};

  friend bool operator==(const ElevatedClaudeInstallResult&,
                         const ElevatedClaudeInstallResult&) = default;
};

// "/VERYSILENT", "/NORESTART".
std::vector<std::string> silent_install_arguments();

// Unpacks the ZIP into `target`, entry by entry, refusing links, unsafe names and more than
// 8 GiB in all before anything of the offending entry is written.
TextResult unpack_package(std::string_view package_path, std::string_view target);

common::Expected<ClaudeSourceLayout, std::string> inspect_source(std::string_view source_folder);

// Windows PowerShell with -Command and the UTF-8 output prefix; the trimmed standard output, or
// an error text. Both pipes are read while the script runs.
common::Expected<std::string, std::string> run_powershell(std::string_view script);
// The path as a single-quoted PowerShell literal; all five quote characters are doubled.
std::string powershell_quote(std::string_view path);

// "git --version" exits with 0 and prints "git version".
bool git_available();

// The elevated step in this process: writes the result file and returns its exit code (0, 1, 2).
uint32_t run_elevated_task(const ClaudeInstallRequest& request);
// The result file's text: pretty-printed with two spaces, fields in their fixed order.
std::string encode_result(const ElevatedClaudeInstallResult& result);
common::Expected<ElevatedClaudeInstallResult, std::string> decode_result(std::string_view text);
// Writes the result through "<name>.tmp" in the same folder, then replaces the file with it.
TextResult write_result_file(std::string_view path, const ElevatedClaudeInstallResult& result);

AiToolsErrorKind kind_for_claude_error(std::string_view message_key, std::string_view code);
// The result file read back: the record of a successful step, kind 51 when it cannot be read or
// parsed, kinds 53 to 56 for a failed step.
common::Expected<ElevatedClaudeInstallResult, AiToolsError> read_elevated_result(
    const std::string& result_file, std::string_view context);
// The elevated step and the read-back of its result file.
common::Expected<ElevatedClaudeInstallResult, AiToolsError> install_claude_desktop(
    const ClaudeInstallRequest& request, std::string_view context);

// The current-user registration probes (two passes of ten attempts, the re-registration of
// `msix_path` between them). Never fails; the outcome is logged.
void probe_current_user_registration(std::string_view context, std::string_view msix_path);

// Copies the runtime folder to `target` whole: into a dot-named folder beside it first, then one
// rename. Copies that killed runs left beside the target are removed first.
TextResult copy_runtime_tree(std::string_view source, std::string_view target);

// Removes the runtime copies that killed runs left in `versions` (a runtime's parent folder), or
// in %LOCALAPPDATA%\Claude-3p\claude-code; copies of running helpers stay. The installed check
// calls it too: a run that finds Claude installed never reaches the copy step.
void remove_runtime_leftovers(std::string_view versions);
void remove_runtime_leftovers();

// The record of a finished route under %LOCALAPPDATA%\Claude-3p\claude-code: removed before the
// route changes the machine, written with the route's runtime version as its last step.
TextResult forget_finished_install();
TextResult record_finished_install(std::string_view runtime_version);

// What a run that was killed after the package was registered left undone, for the installed
// check: "runtime" when no finished route's record names a runtime folder that holds claude.exe
// (an older runtime beside it does not count), "git" when Git is not on the machine; nothing when
// the route was finished.
std::optional<std::string> unfinished_route_part();

}  // namespace lumivane_lib::ai_tools::claude
