#include "ai_tools/ai_tool_helper/install_claude.h"

#include <fmt/format.h>

#include "ai_tools/ai_tool_helper/ai_tool_helper.h"
#include "ai_tools/claude/claude.h"
#include "ai_tools/claude/tree.h"
#include "ai_tools/operation_id.h"
#include "common/shared_folder.h"
#include "common/unicode.h"
#include "download/manager/manager.h"
#include "logging/logger.h"
#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/system_programs.h"
#include "progress/progress.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

namespace path = platform::path;
using Failure = common::Unexpected<HelperFailure>;

spdlog::logger& log() { return logging::logger(kLogTarget); }

Failure fail(std::string message, uint32_t exit_code) {
  return Failure{HelperFailure{.message = std::move(message), .exit_code = exit_code}};
}

// The first dependency named "git", compared without ASCII case.
const DependencyPackage* find_git_package(const std::vector<DependencyPackage>& dependencies) {
  for (const DependencyPackage& dependency : dependencies) {
    if (path::ascii_lower(dependency.name) == "git") return &dependency;
  }
  return nullptr;
}

// Nothing when Git is on the machine; else the downloaded installer with its arguments.
common::Expected<std::optional<claude::GitInstaller>, HelperFailure> prepare_git(
    const std::string& task_folder, const std::vector<DependencyPackage>& dependencies) {
  if (claude::git_available()) {
    log().info("corvanta_helper claude_git_available skip_dependency_install");
    return std::optional<claude::GitInstaller>();
  }
  const DependencyPackage* git = find_git_package(dependencies);
  if (git == nullptr) return fail("Claude requires Git, but configdata has no Git dependency", kExitOtherFailure);
  auto downloaded = download::manager::download_and_wait(git->download_url, task_folder,
                                                          claude::kGitInstallerFileName,
                                                          common::trim_white_space(git->sha256));
  if (!downloaded) return Failure{download_failure(downloaded.error())};
  return std::optional<claude::GitInstaller>(claude::GitInstaller{
      .path = path::join(task_folder, claude::kGitInstallerFileName),
      .arguments = git->arguments.empty() ? claude::silent_install_arguments() : git->arguments});
}

// Steps 1 to 4: the unpacked package in a new task folder and its layout.
struct Prepared {
  std::string operation_id;
  std::string task_folder;
  claude::ClaudeSourceLayout layout;
};

common::Expected<Prepared, HelperFailure> prepare_package(std::string_view package_path) {
  if (path::ascii_lower(path::extension(package_path)) != ".zip") {
    return fail("Claude specialized installer requires a ZIP package", kExitInvalidPackage);
  }
  Prepared prepared{.operation_id = new_operation_id(), .task_folder = {}, .layout = {}};
  prepared.task_folder = path::join(path::parent(package_path), prepared.operation_id);
  progress::emit_stage(progress::kStagePrepare, 0);
  if (auto made = platform::file_ops::create_directories(prepared.task_folder); !made) {
    return fail(fmt::format("create Claude install task directory failed: {}", made.error().message),
                kExitInvalidPackage);
  }
  if (auto unpacked = claude::unpack_package(package_path, prepared.task_folder); !unpacked) {
    return fail(unpacked.error(), kExitInvalidPackage);
  }
  auto layout = claude::inspect_source(path::join(prepared.task_folder, "Claude"));
  if (!layout) return fail(layout.error(), kExitInvalidPackage);
  prepared.layout = std::move(*layout);
  return prepared;
}

common::Expected<void, HelperFailure> copy_runtime(const claude::ClaudeSourceLayout& layout) {
  auto local = platform::env::get("LOCALAPPDATA");
  if (!local) return fail("Claude runtime copy failed: LOCALAPPDATA is not available", kExitDeploymentFailed);
  const std::string target =
      path::join(path::join(path::join(*local, "Claude-3p"), "claude-code"), layout.runtime_version);
  // The copy is put in place whole, so a target with claude.exe is complete. One without it was
  // left by a run killed while it copied straight into the target (as older helpers did): it is
  // copied again instead of being taken for an install.
  if (claude::is_file(path::join(target, "claude.exe"))) {
    logging::logger(claude::kLogTarget)
        .info("ai_tools claude_runtime_copy_skipped version={} target={}", layout.runtime_version, target);
    return {};
  }
  if (claude::exists(target)) {
    logging::logger(claude::kLogTarget).warn("ai_tools claude_runtime_incomplete_replaced target={}", target);
    // Another run may be removing it too.
    if (auto removed = common::remove_shared_tree(target); !removed) {
      return fail(fmt::format("Claude runtime copy failed: {}", removed.error().message), kExitDeploymentFailed);
    }
  }
  if (auto copied = claude::copy_runtime_tree(layout.runtime_folder, target); !copied) {
    return fail(fmt::format("Claude runtime copy failed: {}", copied.error()), kExitDeploymentFailed);
  }
  return {};
}

}  // namespace

common::Expected<void, HelperFailure> install_claude(
    std::string_view package_path, const std::vector<DependencyPackage>& dependencies) {
  auto prepared = prepare_package(package_path);
  if (!prepared) return Failure{prepared.error()};
  progress::emit_stage(progress::kStagePrepare, 45);
  progress::emit_stage(progress::kStageInstall, 0);
  // From here on the machine changes: until the last step writes it again, no record says that
  // a route was finished, so the installed check of a run after a kill sends it through again.
  if (auto forgotten = claude::forget_finished_install(); !forgotten) {
    return fail(fmt::format("Claude runtime copy failed: {}", forgotten.error()), kExitDeploymentFailed);
  }
  auto git = prepare_git(prepared->task_folder, dependencies);
  if (!git) return Failure{git.error()};
  const claude::ClaudeInstallRequest request{
      .source_folder = prepared->layout.source_folder,
      .git_installer = std::move(*git),
      .result_file = path::join(prepared->task_folder, claude::kResultFileName),
      .operation_id = prepared->operation_id};
  // The elevated step starts the machine's PowerShell, which works on the package store: where
  // the machine's programs cannot use the store, the route ends with the fix named.
  if (auto usable = platform::programs_can_use_store(); !usable) {
    return fail(usable.error().message, kExitOtherFailure);
  }
  auto result = claude::install_claude_desktop(request, prepared->operation_id);
  if (!result) return Failure{failure_from_error(result.error())};
  if (result->reboot_required) {
    log().warn("corvanta_helper claude_virtual_machine_platform_enabled action=restart_required");
  }
  progress::emit_stage(progress::kStageInstall, 70);
  claude::probe_current_user_registration(prepared->operation_id, prepared->layout.msix_path);
  progress::emit_stage(progress::kStageInstall, 90);
  if (auto copied = copy_runtime(prepared->layout); !copied) return copied;
  if (auto recorded = claude::record_finished_install(prepared->layout.runtime_version); !recorded) {
    return fail(fmt::format("Claude runtime copy failed: {}", recorded.error()), kExitDeploymentFailed);
  }
  if (result->reboot_required) {
    progress::report_reboot_required();
    log().info("corvanta_helper reboot_required_reported value=1");
  }
  progress::emit_stage(progress::kStageInstall, 100);
  return {};
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
