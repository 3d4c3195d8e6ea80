// The steps of a production run: the installed-tool inventory, the default Codex skills, the
// configuration request, the cache folder, the download engine and the install routes (exe,
// Codex and Claude), each the real one.
#pragma once

#include "ai_tools/ai_tool_helper/steps.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {

class ProductSteps final : public WorkflowSteps {
 public:
  common::Expected<InstalledToolInfo, AiToolsError> query_installed(AiToolId tool) override;
  common::Expected<void, std::string> install_default_skills() override;
  common::Expected<ConfiguredPackage, std::string> fetch_configuration(
      const HelperArgs& args) override;
  common::Expected<std::string, AiToolsError> resolve_cache_directory(
      std::string_view settings_path) override;
  common::Expected<std::string, DownloadWaitError> download_and_wait(
      const DownloadRequest& request) override;
  common::Expected<void, AiToolsError> install_exe(std::string_view operation_id, AiToolId tool,
                                                   std::string_view package_path) override;
  common::Expected<void, AiToolsError> install_codex(
      std::string_view package_path, const codex::CodexInstallTrace& trace) override;
  common::Expected<void, HelperFailure> install_claude(
      std::string_view package_path, const std::vector<DependencyPackage>& dependencies) override;
};

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
