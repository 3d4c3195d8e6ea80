/*
 * Runs one install of an AI tool from start to exit code. run times run_guarded, which runs
 * run_workflow: it stops early when the tool is installed already, else fetches the configuration,
 * resolves the cache folder from the settings file, plans where the package goes, obtains a
 * verified package from the cache or a download, and hands it to the tool's install route. Every
 * step goes through the WorkflowSteps passed in, so run(args) uses ProductSteps while other
 * callers can pass their own. Failures travel as HelperFailure values up to run, which logs them
 * and turns them into the exit code.
 */
#include "ai_tools/ai_tool_helper/ai_tool_helper.h"

#include <chrono>
#include <new>
#include <string>

#include "ai_tools/ai_tool_helper/package_cache.h"
#include "ai_tools/ai_tool_helper/package_path.h"
#include "ai_tools/ai_tool_helper/product_steps.h"
#include "ai_tools/trace/trace.h"
#include "ai_tools/operation_id.h"
#include "common/shared_folder.h"
#include "logging/field.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "progress/progress.h"
#include "settings/settings.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

spdlog::logger& log() {
  // Looked up once; logging::logger keeps each target's logger for the life of the process, so
  // holding this reference stays valid.
  static spdlog::logger& logger = logging::logger(kLogTarget);
  return logger;
}

// Where the package goes and what it must be.
struct PackagePlan {
  std::string folder;  // <cache>\ai_tools\<tool folder>
  std::string file_name;
  std::string path;    // folder\file_name
  std::string url;
  std::string digest;
};

PackagePlan plan_package(HelperToolKind kind, std::string_view cache_directory,
                         const InstallPackage& package) {
  // The path built here is both what the cache check looks at and where the download is told to
  // save, so both of them see the same file.
  PackagePlan plan;
  plan.folder = tool_cache_folder(cache_directory, ai_tool_id(kind));
  plan.file_name = package_file_name(package.file_name, kind);
  plan.path = platform::path::join(plan.folder, plan.file_name);
  plan.url = package.download_url;
  plan.digest = expected_digest(package.sha256);
  return plan;
}

// True when the tool is installed already; for Codex the default skills are brought up to date
// first. A failed check counts as "not installed".
bool installed_already(HelperToolKind kind, WorkflowSteps& steps) {
  const AiToolId tool = ai_tool_id(kind);
  auto info = steps.query_installed(tool);
  if (!info) {
    log().warn("corvanta_helper installed_check_failed code={} message={}", info.error().code,
               logging::sanitize_field(info.error().message));
    return false;
  }
  // A tool that reports not installed goes on to configuration and download; only an installed one
  // takes the Codex skills step below.
  if (!info->installed) return false;
  log().info("corvanta_helper already_installed tool_id={} skip_download_and_install",
             to_string(tool));
  if (kind == HelperToolKind::Codex) {
    // A skills failure is only logged: the tool still counts as installed and the run ends in
    // success.
    auto skills = steps.install_default_skills();
    if (!skills) {
      log().warn("corvanta_helper codex_default_skills_failed detail={}",
                 logging::sanitize_field(skills.error().message));
    }
  }
  return true;
}

// The path of a verified package: the cached one when its digest matches, else a fresh download
// after whatever stood at the package path was deleted.
common::Expected<std::string, HelperFailure> obtain_package(const PackagePlan& plan,
                                                            WorkflowSteps& steps) {
  // A matching cached package skips the download entirely, including its progress stages.
  if (cached_package_matches(plan.path, plan.digest)) {
    log().info("corvanta_helper cache_hit skip_download path={}",
               logging::sanitize_field(plan.path));
    return plan.path;
  }
  // Anything standing at the package path, not only a stale file, is removed before the download
  // writes there.
  if (anything_at(plan.path)) {
    log().info("corvanta_helper cache_stale_remove path={}", logging::sanitize_field(plan.path));
    // Another run that found the same stale package may have deleted it first.
    if (auto removed = delete_as_file(plan.path); !removed && !common::is_gone(removed.error())) {
      return common::unexpected(fetch_failure("remove stale package: " + removed.error().message));
    }
  }
  // The expected digest goes to the engine, so a package that does not match comes back as an
  // error rather than a path.
  auto downloaded = steps.download_and_wait({.url = plan.url,
                                             .save_dir = plan.folder,
                                             .file_name = plan.file_name,
                                             .expected_sha256 = plan.digest});
  // A download error, such as a checksum mismatch, is returned as the HelperFailure the steps
  // built.
  if (!downloaded) return common::unexpected(std::move(downloaded.error()));
  // The engine may have had to commit the file under another name; install what it verified.
  if (!downloaded->empty() && *downloaded != plan.path) {
    log().info("corvanta_helper package_committed path={} committed_path={}",
               logging::sanitize_field(plan.path), logging::sanitize_field(*downloaded));
    return std::move(*downloaded);
  }
  // An empty committed path counts as the planned path.
  return plan.path;
}

// The workflow, with an allocation failure anywhere in it turned into its failure, so that a run
// that runs out of memory still ends with its failure line and an exit code.
WorkflowOutcome run_guarded(const HelperArgs& args, WorkflowSteps& steps) {
  try {
    // Only std::bad_alloc is caught; any other exception leaves run_guarded.
    return run_workflow(args, steps);
  } catch (const std::bad_alloc& error) {
    return common::unexpected(HelperFailure{.message = std::string("out of memory: ") + error.what(),
                                            .exit_code = kExitOtherFailure});
  }
}

WorkflowOutcome install_route(HelperToolKind kind, std::string_view package_path,
                              const ConfiguredPackage& configured, WorkflowSteps& steps) {
  // Codex and Claude have their own routes. The other three kinds, and any value not listed, fall
  // through to the .exe installer after the switch.
  switch (kind) {
    case HelperToolKind::Codex:
      return install_codex(package_path, steps);
    case HelperToolKind::Claude:
      return steps.install_claude(package_path, configured.dependencies);
    case HelperToolKind::OpenCode:
    case HelperToolKind::Hermes:
    case HelperToolKind::DsHarness:
      break;
  }
  return install_exe_package(ai_tool_id(kind), package_path, steps);
}

}  // namespace

WorkflowOutcome run_workflow(const HelperArgs& args, WorkflowSteps& steps) {
  // An installed tool ends the run with success before any configuration is fetched.
  if (installed_already(args.tool, steps)) return {};

  auto configured = steps.fetch_configuration(args);
  if (!configured) return common::unexpected(std::move(configured.error()));

  // The cache folder is resolved from the settings file path, so a configured cache location
  // applies to every run.
  auto cache = steps.resolve_cache_directory(settings::config_ini_path());
  if (!cache) return common::unexpected(std::move(cache.error()));

  const PackagePlan plan = plan_package(args.tool, *cache, configured->package);
  log().info("corvanta_helper package_path path={} file_name={}",
             logging::sanitize_field(plan.path), logging::sanitize_field(plan.file_name));

  auto package = obtain_package(plan, steps);
  if (!package) return common::unexpected(std::move(package.error()));
  return install_route(args.tool, *package, *configured, steps);
}

WorkflowOutcome install_codex(std::string_view package_path, WorkflowSteps& steps) {
  const trace::CodexInstallTrace trace = trace::CodexInstallTrace::start(new_operation_id());
  trace::info(trace, "workflow", "started", "package_path=" + std::string(package_path));
  // A failed Codex install returns its own outcome, while a failed default-skills step is only
  // traced, so the install still succeeds.
  if (auto installed = steps.install_codex(package_path, trace); !installed) return installed;
  if (auto skills = steps.install_default_skills(); !skills) {
    trace::warn(trace, "default_skills", "install_failed", skills.error().message);
  }
  return {};
}

WorkflowOutcome install_exe_package(AiToolId tool, std::string_view package_path,
                                    WorkflowSteps& steps) {
  const std::string operation_id = new_operation_id();
  // The extension is compared in lower case, so "Tool.EXE" gives ".exe" and passes. Any other
  // extension fails before a progress line is written.
  const std::string extension =
      platform::path::ascii_lower(platform::path::extension(platform::path::file_name(package_path)));
  if (extension != ".exe") return common::unexpected(invalid_exe_package());
  // Install progress is 0 before the installer and 100 after it; a failed install leaves no 100
  // line.
  progress::emit_stage(progress::kStageInstall, 0);
  if (auto installed = steps.install_exe(operation_id, tool, package_path); !installed) {
    return installed;
  }
  progress::emit_stage(progress::kStageInstall, 100);
  return {};
}

uint32_t run(const HelperArgs& args, WorkflowSteps& steps) {
  // A steady clock keeps the elapsed time correct when the wall clock is changed during the run.
  const auto started = platform::clock().steady_now();
  const WorkflowOutcome outcome = run_guarded(args, steps);
  const long long elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   platform::clock().steady_now() - started)
                                   .count();
  if (outcome) {
    log().info("corvanta_helper workflow_completed elapsed_ms={}", elapsed_ms);
    return kExitSuccess;
  }
  // The failure's own exit code is passed through exit_code_of, which bounds it to the failure
  // range.
  const uint32_t exit_code = exit_code_of(outcome.error());
  log().error("corvanta_helper workflow_failed code={} message={} elapsed_ms={}", exit_code,
              logging::sanitize_field(outcome.error().message), elapsed_ms);
  return exit_code;
}

uint32_t run(const HelperArgs& args) {
  ProductSteps steps;
  return run(args, steps);
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
