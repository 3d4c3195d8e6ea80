#include "ai_tools/ai_tool_helper/product_steps.h"

#include "ai_tools/ai_tool_helper/install_claude.h"
#include "ai_tools/cache/cache.h"
#include "ai_tools/codex/default_skills/default_skills.h"
#include "ai_tools/codex/machine_steps.h"
#include "ai_tools/config/config_fetch.h"
#include "ai_tools/installer/exe/exe_installer.h"
#include "ai_tools/inventory/inventory.h"
#include "download/manager/manager.h"
#include "logging/logger.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
common::Expected<InstalledToolInfo, AiToolsError> ProductSteps::query_installed(AiToolId tool) {
  return inventory::query_installed(tool);
}

common::Expected<void, std::string> ProductSteps::install_default_skills() {
  return codex::default_skills::install_default_skills();
}

common::Expected<ConfiguredPackage, std::string> ProductSteps::fetch_configuration(
    const HelperArgs& args) {
  return config::fetch_configuration(args);
}

common::Expected<std::string, AiToolsError> ProductSteps::resolve_cache_directory(
    std::string_view settings_path) {
  return cache::resolve_cache_directory(settings_path);
}

common::Expected<std::string, DownloadWaitError> ProductSteps::download_and_wait(
    const DownloadRequest& request) {
  return download::manager::download_and_wait(request);
}

common::Expected<void, AiToolsError> ProductSteps::install_exe(std::string_view operation_id,
                                                               AiToolId tool,
                                                               std::string_view package_path) {
  return installer::exe::install_exe(operation_id, tool, package_path);
}

common::Expected<void, AiToolsError> ProductSteps::install_codex(
    std::string_view package_path, const codex::CodexInstallTrace& trace) {
  return codex::install_codex(package_path, trace);
}

common::Expected<void, HelperFailure> ProductSteps::install_claude(
    std::string_view package_path, const std::vector<DependencyPackage>& dependencies) {
  return ai_tool_helper::install_claude(package_path, dependencies);
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
