/*
 * Tests the order in which run_workflow calls its steps and how each outcome maps to an exit code,
 * log lines and stage output. An installed tool skips the rest, except that Codex still refreshes
 * its default skills. A failed installed check only warns, while configuration, cache and removal
 * failures end with 1. The cached package is matched by a case-insensitive, trimmed digest, and a
 * stale one is removed before the download. Download failures map to 1 or 2, and running out of
 * memory ends with kExitOtherFailure. Unusable configured names are replaced by the tool's default
 * name.
 */
#include <string>
#include <vector>

#include <cctype>
#include <new>

#include "settings/settings.h"
#include "workflow_fixture.h"

namespace lumivane_lib::ai_tools::ai_tool_helper::testing {
namespace {

using Calls = std::vector<std::string>;
using download::manager::DownloadWaitError;
using download::manager::DownloadWaitErrorKind;

TEST_F(WorkflowTest, AlreadyInstalledCodexRefreshesSkillsAndEndsWithZero) {
  // An installed Codex still runs install_default_skills. Its failure is only logged as
  // codex_default_skills_failed, and the run completes with 0 without writing any stage lines.
  steps_.installed = InstalledToolInfo{.tool = AiToolId::ChatGptCodex, .installed = true,
                                       .install_root = {}, .version = {}, .launcher = {}};
  steps_.skills = common::unexpected(HelperFailure{.message = "default skills: broken bundle"});
  EXPECT_EQ(run(args(HelperToolKind::Codex), steps_), 0u);
  EXPECT_EQ(steps_.calls, (Calls{"query_installed ChatGptCodex", "install_default_skills"}));
  EXPECT_EQ(stage_output(), "");
  EXPECT_EQ(log_.messages_starting("corvanta_helper already_installed"),
            (Calls{"corvanta_helper already_installed tool_id=ChatGptCodex skip_download_and_install"}));
  EXPECT_EQ(log_.messages_starting("corvanta_helper codex_default_skills_failed"),
            (Calls{"corvanta_helper codex_default_skills_failed detail=default skills: broken bundle"}));
  EXPECT_EQ(log_.messages_starting("corvanta_helper workflow_completed").size(), 1u);
}

TEST_F(WorkflowTest, AlreadyInstalledExeToolSkipsEverything) {
  steps_.installed = InstalledToolInfo{.tool = AiToolId::Hermes, .installed = true,
                                       .install_root = {}, .version = {}, .launcher = {}};
  EXPECT_EQ(run(args(HelperToolKind::Hermes), steps_), 0u);
  // For an exe tool that is already installed, the installed check is the only step.
  EXPECT_EQ(steps_.calls, (Calls{"query_installed Hermes"}));
  EXPECT_EQ(stage_output(), "");
}

TEST_F(WorkflowTest, FailedInstalledCheckOnlyWarns) {
  // A failed installed check is logged and the workflow goes on to fetch the configuration. It is
  // the fetch failure, with exit code 1, that ends the run.
  steps_.installed = common::unexpected(brief_failure_from_error(AiToolsError::make(
      codes::kInstalledInfoQueryFailed, AiToolsErrorKind::InstalledInfoQueryFailed, true)));
  steps_.configuration = common::unexpected(fetch_failure("configdata HTTP 404"));
  EXPECT_EQ(run(args(HelperToolKind::Codex), steps_), 1u);
  EXPECT_EQ(steps_.calls, (Calls{"query_installed ChatGptCodex", "fetch_configuration"}));
  EXPECT_EQ(log_.messages_starting("corvanta_helper installed_check_failed"),
            (Calls{"corvanta_helper installed_check_failed code=INSTALLED_INFO_QUERY_FAILED "
                   "message=无法获取已安装的 AI 工具信息，请重试。"}));
  const auto failed = log_.messages_starting("corvanta_helper workflow_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with(
      "corvanta_helper workflow_failed code=1 message=configdata HTTP 404 elapsed_ms="));
  // The helper's arguments reach fetch_configuration unchanged.
  EXPECT_EQ(steps_.configuration_args, args(HelperToolKind::Codex));
}

TEST_F(WorkflowTest, CacheFailureEndsWithOne) {
  steps_.cache_directory = common::unexpected(cache_failure(AiToolsError::make(
      codes::kCacheDirectoryUnavailable, AiToolsErrorKind::CacheDirectoryUnavailable, false)));
  const auto outcome = run_workflow(args(HelperToolKind::Codex), steps_);
  ASSERT_FALSE(outcome.ok());
  // The cache failure keeps its code, gets a "cache resolve: " prefix and ends with 1. The
  // settings path handed to the step is settings::config_ini_path().
  EXPECT_EQ(outcome.error(),
            (HelperFailure{"cache resolve: 没有找到可用的本地缓存磁盘，请检查磁盘空间和目录权限。", 1,
                           "CACHE_DIRECTORY_UNAVAILABLE"}));
  EXPECT_EQ(steps_.settings_path, std::optional<std::string>(settings::config_ini_path()));
  EXPECT_EQ(steps_.calls.back(), "resolve_cache_directory");
}

TEST_F(WorkflowTest, CacheHitIgnoresLetterCaseAndSkipsTheDownload) {
  const std::string content = "codex package bytes";
  put_file("C:\\Corvanta_cache\\ai_tools\\chatgpt_codex\\Codex.msix", content);
  std::string upper = sha256_of(content);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is uppercase with a leading space and a trailing newline, yet it still matches. The
  // empty file name falls back to the Codex default, Codex.msix.
  configure("", " " + upper + "\n");

  EXPECT_EQ(run(args(HelperToolKind::Codex), steps_), 0u);
  EXPECT_EQ(steps_.calls, (Calls{"query_installed ChatGptCodex", "fetch_configuration",
                                 "resolve_cache_directory", "install_codex",
                                 "install_default_skills"}));
  EXPECT_EQ(steps_.installed_package,
            std::optional<std::string>("C:\\Corvanta_cache\\ai_tools\\chatgpt_codex\\Codex.msix"));
  EXPECT_EQ(log_.messages_starting("corvanta_helper cache_hit"),
            (Calls{"corvanta_helper cache_hit skip_download path=C:\\Corvanta_cache\\ai_tools\\"
                   "chatgpt_codex\\Codex.msix"}));
  EXPECT_EQ(stage_output(), "");
}

TEST_F(WorkflowTest, StaleFileIsRemovedDownloadedAgainAndInstalled) {
  const std::string fresh = "fresh opencode setup";
  const std::string path = "C:\\Corvanta_cache\\ai_tools\\opencode\\OpenCode-1.2.exe";
  put_file(path, "old bytes");
  // Only the last component, "OpenCode-1.2.exe", is used. The old bytes do not match the digest,
  // so the file is removed and downloaded again.
  configure("builds/OpenCode-1.2.exe", sha256_of(fresh));
  bool stale_gone_before_download = false;
  // Records whether the stale file was already gone when the download began, which proves the
  // removal comes first.
  steps_.download = [&](const DownloadRequest& request) -> StepResult<std::string> {
    stale_gone_before_download = !exists(path);
    put_file(request.save_dir + "\\" + request.file_name, fresh);
    return request.save_dir + "\\" + request.file_name;
  };

  EXPECT_EQ(run(args(HelperToolKind::OpenCode), steps_), 0u);
  EXPECT_TRUE(stale_gone_before_download);
  EXPECT_EQ(steps_.calls, (Calls{"query_installed OpenCode", "fetch_configuration",
                                 "resolve_cache_directory", "download", "install_exe"}));
  ASSERT_TRUE(steps_.download_request.has_value());
  // The request keeps the configured URL as it is; the file name comes from the configured name,
  // not from the URL.
  EXPECT_EQ(steps_.download_request->url, "https://downloads.example.com/Codex.msix");
  EXPECT_EQ(steps_.download_request->save_dir, "C:\\Corvanta_cache\\ai_tools\\opencode");
  EXPECT_EQ(steps_.download_request->file_name, "OpenCode-1.2.exe");
  EXPECT_EQ(steps_.download_request->expected_sha256, sha256_of(fresh));
  EXPECT_EQ(steps_.installed_package, std::optional<std::string>(path));
  const Calls lines = log_.messages();
  const Calls expected_prefix = {
      "corvanta_helper package_path path=" + path + " file_name=OpenCode-1.2.exe",
      "corvanta_helper cache_stale_remove path=" + path};
  ASSERT_GE(lines.size(), 2u);
  // The first two log lines are the chosen package path and the stale removal, in that order.
  EXPECT_EQ(Calls(lines.begin(), lines.begin() + 2), expected_prefix);
  EXPECT_EQ(stage_output(), "S\t4\t0\nS\t4\t100\n");
}

TEST_F(WorkflowTest, AFolderAtThePackagePathCannotBeRemoved) {
  const std::string path = "C:\\Corvanta_cache\\ai_tools\\chatgpt_codex\\Codex.msix";
  // A folder at the package path cannot be removed as a stale file. The run ends with 1, leaves
  // the folder in place and never downloads.
  std::filesystem::create_directories(machine_.host(path));
  const auto outcome = run_workflow(args(HelperToolKind::Codex), steps_);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().exit_code, 1u);
  EXPECT_TRUE(outcome.error().message.starts_with("remove stale package: ")) << outcome.error().message;
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(steps_.calls.back(), "resolve_cache_directory");
}

TEST_F(WorkflowTest, DownloadFailuresMapToOneOrTwo) {
  struct Case {
    DownloadWaitErrorKind kind;
    uint32_t exit_code;
  };
  // A general download failure maps to 1 and a checksum mismatch to 2; the download's message is
  // passed on unchanged.
  for (const Case c : {Case{DownloadWaitErrorKind::Failed, 1}, Case{DownloadWaitErrorKind::ChecksumMismatch, 2}}) {
    ScriptedSteps steps;
    const std::string message = c.exit_code == 2 ? "3102 SHA256_MISMATCH expected=a actual=b"
                                                 : "create task: code=1002 INVALID_URL message=x";
    steps.download = [&](const DownloadRequest&) -> StepResult<std::string> {
      return common::unexpected(download_failure(DownloadWaitError{.message = message, .kind = c.kind}));
    };
    const auto outcome = run_workflow(args(HelperToolKind::Codex), steps);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), (HelperFailure{message, c.exit_code}));
    EXPECT_EQ(steps.calls.back(), "download");
  }
}

// Whatever step runs out of memory, the run still ends with its failure line and an exit code
// the installer knows.
TEST_F(WorkflowTest, AnAllocationFailureEndsTheRunWithItsFailureLine) {
  // The bad_alloc thrown inside a step is caught by the run. It logs a workflow_failed line with
  // code 4 and an "out of memory: " message, and returns kExitOtherFailure.
  steps_.download = [](const DownloadRequest&) -> StepResult<std::string> {
    throw std::bad_alloc();
  };
  EXPECT_EQ(run(args(HelperToolKind::OpenCode), steps_), kExitOtherFailure);
  EXPECT_EQ(steps_.calls.back(), "download");
  const auto failed = log_.messages_starting("corvanta_helper workflow_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with(
      "corvanta_helper workflow_failed code=4 message=out of memory: std::bad_alloc elapsed_ms="))
      << failed[0];
}

TEST_F(WorkflowTest, ThePackageIsInstalledFromWhereTheDownloadCommittedIt) {
  configure("", sha256_of("x"));
  // The download returns a different name than it was asked for; the install must use the returned
  // path, not save_dir\file_name.
  steps_.download = [](const DownloadRequest& request) -> StepResult<std::string> {
    return request.save_dir + "\\Codex (1).msix";
  };
  EXPECT_EQ(run(args(HelperToolKind::Codex), steps_), 0u);
  EXPECT_EQ(steps_.installed_package,
            std::optional<std::string>("C:\\Corvanta_cache\\ai_tools\\chatgpt_codex\\Codex (1).msix"));
}

TEST_F(WorkflowTest, DefaultFileNamesReplaceUnusableConfiguredNames) {
  // Names with no usable last component fall back to "OpenCode.exe", while "dir\\" keeps "dir".
  // The run's result is ignored because the default scripted download fails; only the request it
  // received is checked.
  for (const char* configured : {"", ".", "..", "a/..", "C:", "dir\\"}) {
    ScriptedSteps steps;
    steps.configuration.value().package.file_name = configured;
    (void)run_workflow(args(HelperToolKind::OpenCode), steps);
    ASSERT_TRUE(steps.download_request.has_value()) << configured;
    const std::string expected = std::string(configured) == "dir\\" ? "dir" : "OpenCode.exe";
    EXPECT_EQ(steps.download_request->file_name, expected) << configured;
    EXPECT_EQ(steps.download_request->save_dir, "C:\\Corvanta_cache\\ai_tools\\opencode");
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper::testing
