#include "ai_tools/ai_tool_helper/product_steps.h"

#include <string>

#include "ai_tools/ai_tool_helper/ai_tool_helper.h"
#include "platform/env.h"
#include "settings/settings.h"
#include "workflow_fixture.h"

namespace lumivane_lib::ai_tools::ai_tool_helper::testing {
namespace {

// Until the later parts of the helper are built in, a production run warns about the installed
// check and ends at the configuration fetch with exit code 1.
TEST_F(WorkflowTest, ProductionRunEndsAtTheFirstMissingStep) {
  for (HelperToolKind kind : {HelperToolKind::Codex, HelperToolKind::Claude, HelperToolKind::OpenCode}) {
    EXPECT_EQ(run(args(kind)), 1u);
  }
  const auto failed = log_.messages_starting("corvanta_helper workflow_failed");
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_TRUE(failed[0].starts_with("corvanta_helper workflow_failed code=1 message=configuration "
                                    "fetch is not available in this build elapsed_ms="));
  EXPECT_EQ(log_.messages_starting("corvanta_helper installed_check_failed code="
                                   "INSTALLED_INFO_QUERY_FAILED").size(), 3u);
  EXPECT_EQ(stage_output(), "");
}

TEST(ProductSteps, EveryMissingStepFailsWithItsExitCode) {
  knt::test::LogCapture log("off");
  ProductSteps steps;
  EXPECT_FALSE(steps.query_installed(AiToolId::ChatGptCodex).ok());
  EXPECT_FALSE(steps.install_default_skills().ok());
  EXPECT_FALSE(steps.fetch_configuration(HelperArgs{}).ok());
  auto cache = steps.resolve_cache_directory("C:\\cfg.ini");
  ASSERT_FALSE(cache.ok());
  EXPECT_EQ(cache.error().code, "CACHE_DIRECTORY_UNAVAILABLE");
  auto download = steps.download_and_wait(DownloadRequest{});
  ASSERT_FALSE(download.ok());
  EXPECT_EQ(download.error().kind, DownloadWaitErrorKind::Failed);

  auto exe = steps.install_exe("helper-1-0", AiToolId::OpenCode, "C:\\x.exe");
  ASSERT_FALSE(exe.ok());
  EXPECT_EQ(failure_from_error(exe.error()).exit_code, 4u);
  const auto trace = codex::CodexInstallTrace::start("helper-1-1");
  auto codex = steps.install_codex("C:\\Codex.msix", trace);
  ASSERT_FALSE(codex.ok());
  EXPECT_EQ(failure_from_error(codex.error()).exit_code, 4u);
  EXPECT_NE(failure_from_error(codex.error()).message.find("not available in this build"),
            std::string::npos);
  auto claude = steps.install_claude("C:\\Claude.zip", {});
  ASSERT_FALSE(claude.ok());
  EXPECT_EQ(claude.error().exit_code, 4u);
}

// Codex is already installed and the real default-skills step runs: the four skills land in
// %USERPROFILE%\.codex\skills and cfg.ini's Frontend section is mirrored into corvanta.ini; a
// failing step (a relative CODEX_HOME) is a warning and the exit code stays 0.
TEST_F(WorkflowTest, InstalledCodexGetsTheDefaultSkills) {
  steps_.installed = InstalledToolInfo{.tool = AiToolId::ChatGptCodex, .installed = true,
                                       .install_root = {}, .version = {}, .launcher = {}};
  platform::env::unset("CODEX_HOME");
  steps_.skills_step = [] { return ProductSteps().install_default_skills(); };
  const std::string profile = *platform::env::get("USERPROFILE");
  put_file(*platform::env::get("LOCALAPPDATA") + "\\Corvanta\\cfg.ini", "[Frontend]\nTheme=dark\n");
  EXPECT_EQ(run(args(HelperToolKind::Codex), steps_), 0u);
  for (const char* skill : {"image2", "nano-banana-pro", "seedance", "presentation-skill"}) {
    EXPECT_TRUE(exists(profile + "\\.codex\\skills\\" + skill + "\\.corvanta-default-skill.json"))
        << skill;
  }
  auto theme = settings::read_ini_value(profile + "\\.codex\\corvanta.ini", "Frontend", "Theme");
  ASSERT_TRUE(theme.ok());
  EXPECT_EQ(theme->value_or(""), "dark");
  EXPECT_TRUE(log_.messages_starting("corvanta_helper codex_default_skills_failed").empty());

  platform::env::set("CODEX_HOME", "codex");
  EXPECT_EQ(run(args(HelperToolKind::Codex), steps_), 0u);
  platform::env::unset("CODEX_HOME");
  EXPECT_EQ(log_.messages_starting("corvanta_helper codex_default_skills_failed"),
            std::vector<std::string>{"corvanta_helper codex_default_skills_failed detail=Codex "
                                     "home is not an absolute path: codex"});
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper::testing
