#include "ai_tools/ai_tool_helper/product_steps.h"

#include <string>

#include "ai_tools/ai_tool_helper/ai_tool_helper.h"
#include "workflow_fixture.h"

namespace lumivane_lib::ai_tools::ai_tool_helper::testing {
namespace {

// Until the later parts of the helper are built in, a production run finds the tool not installed
// on a fresh machine and ends at the configuration fetch with exit code 1.
TEST_F(WorkflowTest, ProductionRunEndsAtTheFirstMissingStep) {
  for (HelperToolKind kind : {HelperToolKind::Codex, HelperToolKind::Claude, HelperToolKind::OpenCode}) {
    EXPECT_EQ(run(args(kind)), 1u);
  }
  const auto failed = log_.messages_starting("corvanta_helper workflow_failed");
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_TRUE(failed[0].starts_with("corvanta_helper workflow_failed code=1 message=configuration "
                                    "fetch is not available in this build elapsed_ms="));
  EXPECT_TRUE(log_.messages_starting("corvanta_helper installed_check_failed").empty());
  EXPECT_TRUE(log_.messages_starting("corvanta_helper already_installed").empty());
  EXPECT_EQ(stage_output(), "");
}

TEST(ProductSteps, EveryMissingStepFailsWithItsExitCode) {
  knt::test::ScratchMachine machine;
  knt::test::LogCapture log("off");
  ProductSteps steps;
  auto installed = steps.query_installed(AiToolId::ChatGptCodex);
  ASSERT_TRUE(installed.ok());
  EXPECT_FALSE(installed->installed);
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

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper::testing
