/*
 * Tests each install route of run_workflow with ScriptedSteps. RouteTest puts a package whose
 * SHA-256 matches the configuration into the cache, so the workflow takes the cache hit and never
 * downloads. Each test then checks which route step was called and with what path, operation id or
 * dependencies. It also checks which exit code a scripted route failure gives and which stage
 * lines reach standard output. route_error builds failures through failure_from_error, the way a
 * product step passes an AiToolsError on.
 */
#include <string>
#include <vector>

#include "workflow_fixture.h"

namespace lumivane_lib::ai_tools::ai_tool_helper::testing {
namespace {

using Calls = std::vector<std::string>;

// An install route's AiToolsError as the product step passes it on.
common::Unexpected<HelperFailure> route_error(std::string_view code, AiToolsErrorKind kind,
                                              std::optional<std::string> detail = std::nullopt) {
  AiToolsError error = AiToolsError::make(code, kind, false);
  // technical_detail reappears as the source= field of the failure message, as in
  // "source=EXIT_CODE_1" below.
  error.technical_detail = std::move(detail);
  return common::unexpected(failure_from_error(error));
}

// "helper-<digits>-<digits>"
bool is_operation_id(const std::string& id) {
  // Example: "helper-12-345" leaves "12-345", with the dash at 2. That dash is neither first nor
  // last, everything is digits or dashes, and there is no second dash, so it is true. "helper--1"
  // and "helper-1-" fail the position checks.
  if (!id.starts_with("helper-")) return false;
  const std::string rest = id.substr(7);
  const size_t dash = rest.find('-');
  return dash != std::string::npos && dash > 0 && dash + 1 < rest.size() &&
         rest.find_first_not_of("0123456789-") == std::string::npos &&
         rest.find('-', dash + 1) == std::string::npos;
}

class RouteTest : public WorkflowTest {
 protected:
  // Puts a matching package into the cache so that the route runs without a download.
  std::string cached(HelperToolKind kind, const std::string& file_name) {
    const std::string content = "package of " + file_name;
    const std::string folder = std::string(cache_folder_name(ai_tool_id(kind)).value());
    const std::string path = "C:\\Corvanta_cache\\ai_tools\\" + folder + "\\" + file_name;
    put_file(path, content);
    // With the file name and digest matching the bytes just written, the cache check succeeds and
    // the route starts without calling download.
    configure(file_name, sha256_of(content));
    return path;
  }
};

// Each exe run writes "S\t4\t0" before the installer and "S\t4\t100" after it. Stage output is
// never reset between runs, so the three kinds give six lines.
TEST_F(RouteTest, ExeRouteWritesStageFourAroundTheInstaller) {
  for (HelperToolKind kind : {HelperToolKind::OpenCode, HelperToolKind::Hermes, HelperToolKind::DsHarness}) {
    // Fresh steps per kind keep calls and recorded values from carrying over; only the
    // configuration is set again by cached().
    steps_ = ScriptedSteps{};
    const std::string path = cached(kind, "Setup.EXE");
    EXPECT_EQ(run(args(kind), steps_), 0u);
    EXPECT_EQ(steps_.exe_tool, ai_tool_id(kind));
    // "Setup.EXE" is accepted, so the extension check ignores letter case.
    EXPECT_EQ(steps_.installed_package, std::optional<std::string>(path));
    EXPECT_TRUE(is_operation_id(steps_.operation_id.value())) << steps_.operation_id.value();
  }
  EXPECT_EQ(stage_output(), "S\t4\t0\nS\t4\t100\nS\t4\t0\nS\t4\t100\nS\t4\t0\nS\t4\t100\n");
}

TEST_F(RouteTest, ExeRouteRefusesAPackageWithoutTheExeExtension) {
  // A different extension, ".exe" followed by another extension, and a bare "exe" with no dot are
  // all refused.
  for (const char* name : {"DeepSeek Harness.msi", "tool.exe.zip", "exe"}) {
    steps_ = ScriptedSteps{};
    cached(HelperToolKind::DsHarness, name);
    const auto outcome = run_workflow(args(HelperToolKind::DsHarness), steps_);
    ASSERT_FALSE(outcome.ok()) << name;
    EXPECT_EQ(outcome.error(),
              (HelperFailure{"EXE_PACKAGE_INVALID: EXE 安装包无效，请重新下载；如仍失败，请联系客服。", 3,
                             "EXE_PACKAGE_INVALID"}));
    // The refusal comes after the cache is resolved and before any install step, so nothing is
    // written to standard output.
    EXPECT_EQ(steps_.calls.back(), "resolve_cache_directory") << name;
  }
  EXPECT_EQ(stage_output(), "");
}

TEST_F(RouteTest, ExeInstallerFailureKeepsOnlyTheFirstStageLine) {
  cached(HelperToolKind::Hermes, "Hermes.exe");
  steps_.exe_result =
      route_error(codes::kExeInstallerFailed, AiToolsErrorKind::ExeInstallerFailed, "EXIT_CODE_1");
  // An installer failure maps to exit code 4. The "S\t4\t100" line is written only after success,
  // so just the opening line remains.
  EXPECT_EQ(run(args(HelperToolKind::Hermes), steps_), 4u);
  EXPECT_EQ(stage_output(), "S\t4\t0\n");
  const auto failed = log_.messages_starting("corvanta_helper workflow_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with(
      "corvanta_helper workflow_failed code=4 message=code=EXE_INSTALLER_FAILED source=EXIT_CODE_1 "
      "message=安装程序执行失败，请重试；如仍失败，请联系客服。 elapsed_ms="))
      << failed[0];
}

TEST_F(RouteTest, CodexRouteTracesItsStartAndInstallsSkillsAfterwards) {
  const std::string path = cached(HelperToolKind::Codex, "Codex.msix");
  // A failing default-skills step does not fail the Codex route: the run still ends with 0 and the
  // failure shows up only as a trace line.
  steps_.skills = common::unexpected(HelperFailure{.message = "presentation skill: disk full"});
  EXPECT_EQ(run(args(HelperToolKind::Codex), steps_), 0u);
  EXPECT_EQ(steps_.calls, (Calls{"query_installed ChatGptCodex", "fetch_configuration",
                                 "resolve_cache_directory", "install_codex",
                                 "install_default_skills"}));
  const std::string id = steps_.operation_id.value();
  EXPECT_TRUE(is_operation_id(id)) << id;
  const auto traces = log_.messages_starting("ai_tools codex_install");
  ASSERT_EQ(traces.size(), 2u);
  const std::string head = "ai_tools codex_install operation_id=" + id +
                           " phase=workflow event=started elapsed_ms=";
  const std::string tail = " detail=package_path=" + path;
  EXPECT_TRUE(traces[0].starts_with(head) && traces[0].ends_with(tail)) << traces[0];
  // The elapsed time sits between the fixed head and the path tail; it must be a non-empty run of
  // digits.
  const std::string elapsed =
      traces[0].substr(head.size(), traces[0].size() - head.size() - tail.size());
  EXPECT_FALSE(elapsed.empty());
  EXPECT_EQ(elapsed.find_first_not_of("0123456789"), std::string::npos) << traces[0];
  EXPECT_NE(traces[1].find(" phase=default_skills event=install_failed "), std::string::npos);
  EXPECT_TRUE(traces[1].ends_with("detail=presentation skill: disk full"));
  EXPECT_EQ(stage_output(), "");
}

TEST_F(RouteTest, CodexRouteFailuresMapByCodeText) {
  struct Case {
    std::string_view code;
    AiToolsErrorKind kind;
    uint32_t exit_code;
  };
  // Expected exit codes: an invalid package gives 3, a failed portable install gives 5, and
  // provisioning ambiguity and MSIX installer failure both give 4.
  const Case cases[] = {
      {codes::kCodexPackageInvalid, AiToolsErrorKind::CodexPackageInvalid, 3},
      {codes::kCodexPortableInstallFailed, AiToolsErrorKind::CodexPortableInstallFailed, 5},
      {codes::kCodexProvisioningAmbiguous, AiToolsErrorKind::MsixInstallerFailed, 4},
      {codes::kMsixInstallerFailed, AiToolsErrorKind::MsixInstallerFailed, 4},
  };
  for (const Case& c : cases) {
    steps_ = ScriptedSteps{};
    cached(HelperToolKind::Codex, "Codex.msix");
    steps_.codex_result = route_error(c.code, c.kind, std::string(c.code));
    EXPECT_EQ(run(args(HelperToolKind::Codex), steps_), c.exit_code) << c.code;
    // After a failed install, install_default_skills is never called.
    EXPECT_EQ(steps_.calls.back(), "install_codex") << c.code;  // no skills after a failure
  }
}

TEST_F(RouteTest, ClaudeRouteGetsTheDependenciesAndKeepsItsExitCode) {
  cached(HelperToolKind::Claude, "Claude.zip");
  // The configuration's dependencies reach install_claude unchanged, and the route's own exit code
  // of 5 becomes the run's exit code.
  steps_.configuration.value().dependencies = {
      DependencyPackage{.name = "git", .download_url = "https://g.example/git.exe",
                        .sha256 = "ab", .arguments = {}}};
  steps_.claude_result = common::unexpected(HelperFailure{"Claude runtime copy failed: x", 5});
  EXPECT_EQ(run(args(HelperToolKind::Claude), steps_), 5u);
  ASSERT_EQ(steps_.claude_dependencies.size(), 1u);
  EXPECT_EQ(steps_.claude_dependencies[0].name, "git");
  EXPECT_EQ(steps_.installed_package,
            std::optional<std::string>("C:\\Corvanta_cache\\ai_tools\\claude\\Claude.zip"));
}

TEST_F(RouteTest, AFailureNeverEndsWithZero) {
  cached(HelperToolKind::Claude, "Claude.zip");
  // A failure carrying exit code 0 would look like success to the caller, so the run turns it into
  // 4 and keeps the message.
  steps_.claude_result = common::unexpected(HelperFailure{"route said zero", 0});
  EXPECT_EQ(run(args(HelperToolKind::Claude), steps_), 4u);
  EXPECT_EQ(log_.messages_starting("corvanta_helper workflow_failed code=4 message=route said zero").size(), 1u);
}

TEST_F(RouteTest, ClaudeRouteSuccess) {
  cached(HelperToolKind::Claude, "Claude.zip");
  EXPECT_EQ(run(args(HelperToolKind::Claude), steps_), 0u);
  // With the default successful result, install_claude is the last step; no skills step follows
  // this route.
  EXPECT_EQ(steps_.calls.back(), "install_claude");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper::testing
