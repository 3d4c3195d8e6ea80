// The uninstall after a silent install: the uninstaller's script host runs Uninst.dar0 and
// Uninst.dar1 from the install folder in one script state with the uninstall events, and the
// machine is clean afterwards.
#include <gmock/gmock.h>

#include "e2e_fixture.h"
#include "platform/pending_renames.h"
#include "platform/shell_folders.h"

namespace knt::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Falls back to "?" when the shell cannot resolve the folder, so callers still get a path string
// to build on.
std::string special(int csidl) { return platform::shell::special_folder(csidl).value_or("?"); }

class UninstallTest : public E2eTest {
 protected:
  void SetUp() override {
    register_runtime();
    plan_helper_success();
    // The union id 29501 in this file name is the one the uninstall's stat_unionid call is
    // expected to report.
    ASSERT_EQ(install_silently("Setup_29501_tAb12.exe"), 0u);
    folder_ = default_folder();
    ASSERT_TRUE(exists(special(platform::shell::kCsidlDesktopDirectory) + "\\Corvanta.lnk"));
    // Without clearing, the install's own calls would also appear in the uninstall expectations.
    ASSERT_TRUE(platform::calls::clear());
  }

  std::string folder_;
};

TEST_F(UninstallTest, TheMachineIsCleanAfterTheUninstall) {
  // The statements run after both chunks and before the events; --feedback adds KNTSE_FeedBack,
  // which makes the second stat_http_post, and the quotes in tbSuggest check the JSON escaping.
  ASSERT_EQ(run_uninstall(folder_, {"--feedback", "RestoreAiToolConfig = true", "ReasonID = 2",
                                    "tbSuggest = 'too \"slow\"'", "tbContact = 'me@example.com'"}),
            0u);
  const auto lm = reg::Root::LocalMachine;
  const auto cu = reg::Root::CurrentUser;
  EXPECT_FALSE(key_exists(lm, kProductKey));
  EXPECT_FALSE(key_exists(cu, kProductKey));
  EXPECT_FALSE(key_exists(lm, kUninstallKey));
  EXPECT_FALSE(value(cu, kRunKey, "Corvanta"));
  EXPECT_FALSE(exists(special(platform::shell::kCsidlDesktopDirectory) + "\\Corvanta.lnk"));
  EXPECT_FALSE(exists(special(platform::shell::kCsidlCommonPrograms) + "\\Corvanta"));
  // The install folder is gone, or waits for the reboot.
  bool pending_folder = false;
  if (auto pending = platform::pending_renames::pending()) {
    // A match needs the rename source to equal the folder string exactly.
    for (const auto& operation : *pending) pending_folder |= operation.source == folder_;
  }
  EXPECT_TRUE(!exists(folder_) || pending_folder);

  // RestoreAiToolConfig = true is what adds the second argument; without it the call carries only
  // "--uninstall".
  EXPECT_THAT(calls("Corvanta.exe"),
              ElementsAre("uninstall(\"--uninstall\", \"--restore-ai-tool-configs\")"));
  const auto stats = calls("pqstat.dll");
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats.front(), "stat_init()");
  EXPECT_THAT(stats, Contains("stat_unionid(29501)"));
  EXPECT_THAT(stats, Contains("stat_http_post(\"http://stat.corvanta.com/api/UnInstallStat\", null, 0, 1)"));
  EXPECT_EQ(stats.back(), "stat_close(50)");

  // The feedback body is JSON with the texts escaped.
  auto posts = platform::calls::list({.standin = "pqstat.dll", .function = "stat_http_post"});
  ASSERT_TRUE(posts);
  ASSERT_EQ(posts->size(), 2u);
  const std::string body = (*posts)[1].arguments[1].get<std::string>();
  // Parsing with exceptions off turns a malformed body into a discarded value, checked next,
  // instead of a throw.
  auto reason = nlohmann::json::parse(body, nullptr, false);
  ASSERT_FALSE(reason.is_discarded()) << body;
  // ReasonID = 2 is set as a number but arrives in the body as the string "2".
  EXPECT_EQ(reason.value("content_ids", ""), "2");
  EXPECT_EQ(reason.value("uninstsuggest", ""), "too\"slow\"");
  EXPECT_EQ(reason.value("contact", ""), "me@example.com");
  EXPECT_THAT(debug_log(), HasSubstr("script_version:1.0.2.55"));
}

TEST_F(UninstallTest, ClearingUserDataRemovesTheProductsLocalFolder) {
  const std::string data = local_app_data() + "\\Corvanta";
  fs::create_directories(host(data));
  // Writing a file makes the folder non-empty, so an empty-folder-only removal would leave it.
  std::ofstream(host(data + "\\cfg.ini")) << "[AiTools]\n";
  ASSERT_EQ(run_uninstall(folder_, {"ClearUserData = true"}), 0u);
  EXPECT_FALSE(exists(data));
  EXPECT_THAT(calls("Corvanta.exe"), ElementsAre("uninstall(\"--uninstall\")"));
}

}  // namespace
}  // namespace knt::e2e
