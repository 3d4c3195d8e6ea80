#include "ai_tools/ai_tool_helper/product_steps.h"

#include <string>

#include "ai_tools/ai_tool_helper/ai_tool_helper.h"
#include "platform/env.h"
#include "platform/package_store.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "support/config_host.h"
#include "workflow_fixture.h"

namespace lumivane_lib::ai_tools::ai_tool_helper::testing {
namespace {

// A production run finds the tool not installed on a fresh machine, fetches the configuration
// from the local host and ends with exit code 1 when the reply has no entry for the tool.
TEST_F(WorkflowTest, ProductionRunFetchesTheConfigurationAndEndsAtAMissingEntry) {
  if (!knt::test::NginxRunner::available()) GTEST_SKIP() << "nginx is not installed";
  knt::test::ConfigHost host(machine_, {});
  for (HelperToolKind kind : {HelperToolKind::Codex, HelperToolKind::Claude, HelperToolKind::OpenCode}) {
    EXPECT_EQ(run(args(kind)), 1u);
  }
  const auto failed = log_.messages_starting("corvanta_helper workflow_failed");
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_TRUE(failed[0].starts_with("corvanta_helper workflow_failed code=1 message=configdata has "
                                    "no codex package entry elapsed_ms="))
      << failed[0];
  EXPECT_TRUE(failed[2].starts_with("corvanta_helper workflow_failed code=1 message=configdata has "
                                    "no opencode package entry elapsed_ms="))
      << failed[2];
  EXPECT_TRUE(log_.messages_starting("corvanta_helper installed_check_failed").empty());
  EXPECT_TRUE(log_.messages_starting("corvanta_helper already_installed").empty());
  EXPECT_EQ(host.access_log(3).size(), 3u);
  EXPECT_EQ(stage_output(), "");
}

// The installed check of a production run is the real inventory: a tool the machine has is not
// fetched again.
TEST_F(WorkflowTest, ProductionRunSkipsAToolTheMachineHas) {
  const platform::registry::KeyPath entry{
      platform::registry::Root::CurrentUser,
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OpenCode"};
  ASSERT_TRUE(platform::registry::create_key(entry).ok());
  ASSERT_TRUE(platform::registry::set_value(entry, "DisplayName",
                                            platform::registry::Value::string("opencode")).ok());
  ASSERT_TRUE(platform::registry::set_value(
      entry, "DisplayIcon", platform::registry::Value::string("C:\\Apps\\OpenCode\\OpenCode.exe,0")).ok());
  put_file("C:\\Apps\\OpenCode\\OpenCode.exe", "MZ");
  EXPECT_EQ(run(args(HelperToolKind::OpenCode)), 0u);

  platform::package_store::Registration codex;
  codex.name = "OpenAI.Codex";
  codex.version = *platform::package_store::parse_version("26.1.2.0");
  ASSERT_TRUE(platform::package_store::add_registration(codex).ok());
  EXPECT_EQ(run(args(HelperToolKind::Codex)), 0u);

  EXPECT_EQ(log_.messages_starting("corvanta_helper already_installed tool_id=").size(), 2u);
  EXPECT_EQ(log_.messages_starting("corvanta_helper already_installed tool_id=ChatGptCodex "
                                   "skip_download_and_install").size(), 1u);
  EXPECT_TRUE(log_.messages_starting("corvanta_helper workflow_failed").empty());
  EXPECT_EQ(stage_output(), "");
}

TEST(ProductSteps, EveryMissingStepFailsWithItsExitCode) {
  knt::test::LogCapture log("off");
  ProductSteps steps;
  auto installed = steps.query_installed(AiToolId::ChatGptCodex);  // no machine to ask
  ASSERT_FALSE(installed.ok());
  EXPECT_FALSE(installed.error().code.empty());
  EXPECT_FALSE(installed.error().message.empty());
  auto skills = steps.install_default_skills();
  ASSERT_FALSE(skills.ok());
  EXPECT_FALSE(skills.error().message.empty());
  auto download = steps.download_and_wait(DownloadRequest{});
  ASSERT_FALSE(download.ok());
  EXPECT_EQ(download.error().exit_code, 1u);
  EXPECT_TRUE(download.error().message.starts_with("create task: ")) << download.error().message;

  // The exe route is the real one: a package that is not there is an invalid package.
  knt::test::ScratchMachine machine;
  auto exe = steps.install_exe("helper-1-0", AiToolId::OpenCode, "C:\\x.exe");
  ASSERT_FALSE(exe.ok());
  EXPECT_EQ(exe.error().code, "EXE_PACKAGE_INVALID");
  EXPECT_TRUE(exe.error().message.starts_with("code=EXE_PACKAGE_INVALID source=")) << exe.error().message;
  EXPECT_EQ(exe.error().exit_code, 3u);
  // So is the cache choice: the local application-data folder of the machine's only drive.
  auto cache = steps.resolve_cache_directory(settings::config_ini_path());
  ASSERT_TRUE(cache.ok()) << cache.error().code;
  EXPECT_EQ(*cache, "C:\\Users\\User\\AppData\\Local\\Corvanta_cache");
  const auto trace = trace::CodexInstallTrace::start("helper-1-1");
  // The Codex route is the real one: a package that is not there is an invalid package.
  auto codex = steps.install_codex("C:\\Codex.msix", trace);
  ASSERT_FALSE(codex.ok());
  EXPECT_EQ(codex.error().code, "CODEX_PACKAGE_INVALID");
  EXPECT_EQ(codex.error().exit_code, 3u);
  // So is the Claude route: a package that is not there cannot be opened, an invalid package.
  auto claude = steps.install_claude("C:\\Claude.zip", {});
  ASSERT_FALSE(claude.ok());
  EXPECT_TRUE(claude.error().message.starts_with("open Claude.zip: ")) << claude.error().message;
  EXPECT_EQ(claude.error().exit_code, 3u);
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
