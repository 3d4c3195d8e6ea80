#include "ai_tools/ai_tool_helper/product_steps.h"

#include <type_traits>
#include <utility>

#include "ai_tools/ai_tool_helper/ai_tool_helper.h"
#include "ai_tools/ai_tool_helper/install_claude.h"
#include "ai_tools/cache/cache.h"
#include "ai_tools/claude/claude.h"
#include "ai_tools/codex/default_skills/default_skills.h"
#include "ai_tools/codex/machine_steps.h"
#include "ai_tools/codex/portable/layout.h"
#include "ai_tools/codex/portable/recovery.h"
#include "ai_tools/config/config_fetch.h"
#include "ai_tools/installer/exe/exe_installer.h"
#include "ai_tools/inventory/inventory.h"
#include "download/manager/manager.h"
#include "logging/field.h"
#include "logging/logger.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

// The step's value, or its failure turned into a HelperFailure by `classify`.
template <class T, class E, class Classify>
StepResult<T> classified(common::Expected<T, E>&& result, Classify classify) {
  if (!result) return common::unexpected(classify(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

HelperFailure text_failure(const std::string& text) { return HelperFailure{.message = text}; }

// A portable install killed while it swapped the copies in, or while it cleaned up, leaves a
// whole copy of Codex beside the install root; a rerun that finds Codex installed ends before the
// route, so the check itself puts that right first.
void recover_portable_codex() {
  auto root = codex::portable::install_root();
  if (!root) return;
  for (const codex::portable::RecoveryStep& step :
       codex::portable::recover_interrupted_installs(*root)) {
    auto& log = logging::logger(kLogTarget);
    const std::string detail = logging::sanitize_field(step.detail);
    if (step.failed) {
      log.warn("corvanta_helper codex_portable_{} {}", step.event, detail);
    } else {
      log.info("corvanta_helper codex_portable_{} {}", step.event, detail);
    }
  }
}

}  // namespace

// Claude's package is registered by the elevated step before the runtime is copied (and, when
// Git was missing, before Git is installed), so a run killed in between leaves a registered
// package over an unfinished install. Such a Claude counts as not installed: the next run goes
// through the route again and finishes it.
StepResult<InstalledToolInfo> ProductSteps::query_installed(AiToolId tool) {
  if (tool == AiToolId::ChatGptCodex) recover_portable_codex();
  // Runtime copies of killed Claude runs: a run that finds Claude installed never copies.
  if (tool == AiToolId::Claude) claude::remove_runtime_leftovers();
  auto info = classified(inventory::query_installed(tool), brief_failure_from_error);
  if (!info || tool != AiToolId::Claude || !info->installed) return info;
  if (auto missing = claude::unfinished_route_part()) {
    logging::logger(kLogTarget).info("corvanta_helper claude_install_unfinished missing={}", *missing);
    return InstalledToolInfo{.tool = tool, .installed = false};
  }
  return info;
}

StepResult<void> ProductSteps::install_default_skills() {
  return classified(codex::default_skills::install_default_skills(), text_failure);
}

StepResult<ConfiguredPackage> ProductSteps::fetch_configuration(const HelperArgs& args) {
  return classified(config::fetch_configuration(args), fetch_failure);
}

StepResult<std::string> ProductSteps::resolve_cache_directory(std::string_view settings_path) {
  return classified(cache::resolve_cache_directory(settings_path), cache_failure);
}

StepResult<std::string> ProductSteps::download_and_wait(const DownloadRequest& request) {
  return classified(download::manager::download_and_wait(request), download_failure);
}

StepResult<void> ProductSteps::install_exe(std::string_view operation_id, AiToolId tool,
                                           std::string_view package_path) {
  return classified(installer::exe::install_exe(operation_id, tool, package_path),
                    failure_from_error);
}

StepResult<void> ProductSteps::install_codex(std::string_view package_path,
                                             const trace::CodexInstallTrace& trace) {
  return classified(codex::install_codex(package_path, trace), failure_from_error);
}

StepResult<void> ProductSteps::install_claude(std::string_view package_path,
                                              const std::vector<DependencyPackage>& dependencies) {
  return ai_tool_helper::install_claude(package_path, dependencies);
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
