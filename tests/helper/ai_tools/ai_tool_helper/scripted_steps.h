// Workflow steps for tests: each answers as the test scripted it and records that it was called,
// so a test checks both the order of the steps and what they were given. A scripted failure is
// the HelperFailure the product step would have classified (failure_from_error and the other
// builders of helper_failure.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai_tools/ai_tool_helper/steps.h"

namespace lumivane_lib::ai_tools::ai_tool_helper::testing {

class ScriptedSteps final : public WorkflowSteps {
 public:
  // The script. Defaults: not installed, skills succeed, a Codex package entry, cache
  // C:\Corvanta_cache, download fails (set `download` to write the file), routes succeed.
  StepResult<InstalledToolInfo> installed = InstalledToolInfo{};
  StepResult<void> skills;
  StepResult<ConfiguredPackage> configuration = ConfiguredPackage{
      .package = {.download_url = "https://downloads.example.com/Codex.msix",
                  .sha256 = std::string(64, '0'),
                  .file_name = "",
                  .version = "1.0"},
      .dependencies = {}};
  StepResult<std::string> cache_directory = std::string("C:\\Corvanta_cache");
  std::function<StepResult<std::string>(const DownloadRequest&)> download =
      [](const DownloadRequest&) -> StepResult<std::string> {
    return common::unexpected(HelperFailure{.message = "no download scripted",
                                            .exit_code = kExitFetchFailed});
  };
  // When set, the default-skills step runs this instead of answering `skills`.
  std::function<StepResult<void>()> skills_step;
  // When set, the exe route runs this instead of answering `exe_result`.
  std::function<StepResult<void>(std::string_view id, AiToolId tool, std::string_view path)>
      exe_step;
  StepResult<void> exe_result;
  StepResult<void> codex_result;
  StepResult<void> claude_result;

  // What happened, in order: "query_installed ChatGptCodex", "install_default_skills",
  // "fetch_configuration", "resolve_cache_directory", "download", "install_exe", ...
  std::vector<std::string> calls;
  std::optional<HelperArgs> configuration_args;
  std::optional<std::string> settings_path;
  std::optional<DownloadRequest> download_request;
  std::optional<std::string> operation_id;
  std::optional<AiToolId> exe_tool;
  std::optional<std::string> installed_package;
  std::vector<DependencyPackage> claude_dependencies;

  StepResult<InstalledToolInfo> query_installed(AiToolId tool) override {
    calls.push_back("query_installed " + std::string(to_string(tool)));
    return installed;
  }
  StepResult<void> install_default_skills() override {
    calls.push_back("install_default_skills");
    return skills_step ? skills_step() : skills;
  }
  StepResult<ConfiguredPackage> fetch_configuration(const HelperArgs& args) override {
    calls.push_back("fetch_configuration");
    configuration_args = args;
    return configuration;
  }
  StepResult<std::string> resolve_cache_directory(std::string_view path) override {
    calls.push_back("resolve_cache_directory");
    settings_path = std::string(path);
    return cache_directory;
  }
  StepResult<std::string> download_and_wait(const DownloadRequest& request) override {
    calls.push_back("download");
    download_request = request;
    return download(request);
  }
  StepResult<void> install_exe(std::string_view id, AiToolId tool,
                               std::string_view path) override {
    calls.push_back("install_exe");
    operation_id = std::string(id);
    exe_tool = tool;
    installed_package = std::string(path);
    return exe_step ? exe_step(id, tool, path) : exe_result;
  }
  StepResult<void> install_codex(std::string_view path,
                                 const trace::CodexInstallTrace& trace) override {
    calls.push_back("install_codex");
    operation_id = trace.operation_id;
    installed_package = std::string(path);
    return codex_result;
  }
  StepResult<void> install_claude(std::string_view path,
                                  const std::vector<DependencyPackage>& dependencies) override {
    calls.push_back("install_claude");
    installed_package = std::string(path);
    claude_dependencies = dependencies;
    return claude_result;
  }
};

}  // namespace lumivane_lib::ai_tools::ai_tool_helper::testing
