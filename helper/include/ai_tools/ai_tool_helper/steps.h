// The steps the workflow calls out to: the installed-tool inventory, the default Codex skills,
// the configuration request, the cache-directory choice, the download engine and the install
// routes. Production runs use ProductSteps; tests script their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tools/ai_tool_helper/helper_failure.h"
#include "ai_tools/trace/trace.h"
#include "ai_tools/helper_args.h"
#include "ai_tools/installed_tool_info.h"
#include "ai_tools/package_types.h"
#include "ai_tools/tool_catalog.h"
#include "common/expected.h"
#include "download/manager/manager.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {

// The download engine's own request.
using download::manager::DownloadRequest;

// What a step gives back: its value, or the HelperFailure it classified where it failed (the
// exit code, the code text of the error it came from and the message the log shows).
template <class T>
using StepResult = common::Expected<T, HelperFailure>;

class WorkflowSteps {
 public:
  virtual ~WorkflowSteps() = default;

  // A failure is only logged ("code={} message={}": its code text and message).
  virtual StepResult<InstalledToolInfo> query_installed(AiToolId tool) = 0;
  // A failure is only logged (its message).
  virtual StepResult<void> install_default_skills() = 0;
  // The tool's package (and Claude's dependencies); a failure has exit code 1.
  virtual StepResult<ConfiguredPackage> fetch_configuration(const HelperArgs& args) = 0;
  // A failure is "cache resolve: {}", exit code 1.
  virtual StepResult<std::string> resolve_cache_directory(std::string_view settings_path) = 0;
  // Downloads and verifies the file; returns the path it was committed to, which may differ
  // from save_dir\file_name when that name could not be replaced. A failure has the engine's
  // message, exit code 2 for a digest mismatch and 1 otherwise.
  virtual StepResult<std::string> download_and_wait(const DownloadRequest& request) = 0;
  // The install routes: an AiToolsError becomes failure_from_error's failure; the Claude route
  // chooses its own failure texts and exit codes.
  virtual StepResult<void> install_exe(std::string_view operation_id, AiToolId tool,
                                       std::string_view package_path) = 0;
  virtual StepResult<void> install_codex(std::string_view package_path,
                                         const trace::CodexInstallTrace& trace) = 0;
  virtual StepResult<void> install_claude(std::string_view package_path,
                                          const std::vector<DependencyPackage>& dependencies) = 0;
};

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
