// The steps of a production run: the installed-tool inventory, the default Codex skills, the
// configuration request, the cache folder, the download engine and the install routes (exe,
// Codex and Claude), each the real one, each turning its own failure into a HelperFailure.
#pragma once

#include "ai_tools/ai_tool_helper/steps.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {

class ProductSteps final : public WorkflowSteps {
 public:
  StepResult<InstalledToolInfo> query_installed(AiToolId tool) override;
  StepResult<void> install_default_skills() override;
  StepResult<ConfiguredPackage> fetch_configuration(const HelperArgs& args) override;
  StepResult<std::string> resolve_cache_directory(std::string_view settings_path) override;
  StepResult<std::string> download_and_wait(const DownloadRequest& request) override;
  StepResult<void> install_exe(std::string_view operation_id, AiToolId tool,
                               std::string_view package_path) override;
  StepResult<void> install_codex(std::string_view package_path,
                                 const trace::CodexInstallTrace& trace) override;
  StepResult<void> install_claude(std::string_view package_path,
                                  const std::vector<DependencyPackage>& dependencies) override;
};

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
