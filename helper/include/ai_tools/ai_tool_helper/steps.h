// The steps the workflow calls out to: the installed-tool inventory, the default Codex skills,
// the configuration request, the cache-directory choice, the download engine and the install
// routes. Production runs use ProductSteps; tests script their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tools/ai_tool_helper/helper_failure.h"
#include "ai_tools/codex/trace.h"
#include "ai_tools/error.h"
#include "ai_tools/helper_args.h"
#include "ai_tools/installed_tool_info.h"
#include "ai_tools/package_types.h"
#include "ai_tools/tool_catalog.h"
#include "common/expected.h"
#include "download/manager/manager.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {

// The download engine's own request and failure (1 for any failure, 2 for a digest mismatch).
using download::manager::DownloadRequest;
using download::manager::DownloadWaitError;
using download::manager::DownloadWaitErrorKind;

class WorkflowSteps {
 public:
  virtual ~WorkflowSteps() = default;

  virtual common::Expected<InstalledToolInfo, AiToolsError> query_installed(AiToolId tool) = 0;
  // Success, or an error text (only logged).
  virtual common::Expected<void, std::string> install_default_skills() = 0;
  // The tool's package (and Claude's dependencies), or the failure text.
  virtual common::Expected<ConfiguredPackage, std::string> fetch_configuration(
      const HelperArgs& args) = 0;
  virtual common::Expected<std::string, AiToolsError> resolve_cache_directory(
      std::string_view settings_path) = 0;
  // Downloads and verifies the file; returns the path it was committed to, which may differ
  // from save_dir\file_name when that name could not be replaced.
  virtual common::Expected<std::string, DownloadWaitError> download_and_wait(
      const DownloadRequest& request) = 0;
  virtual common::Expected<void, AiToolsError> install_exe(std::string_view operation_id,
                                                           AiToolId tool,
                                                           std::string_view package_path) = 0;
  virtual common::Expected<void, AiToolsError> install_codex(
      std::string_view package_path, const codex::CodexInstallTrace& trace) = 0;
  // The Claude route chooses its own failure texts and exit codes.
  virtual common::Expected<void, HelperFailure> install_claude(
      std::string_view package_path, const std::vector<DependencyPackage>& dependencies) = 0;
};

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
