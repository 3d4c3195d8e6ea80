// The uninstall script as the product's uninstaller runs it: Uninst.dar0 and Uninst.dar1 from the
// install folder in one script state of its own, then its events. The install before it is the
// install script's own.
#include <gmock/gmock.h>

#include "platform/file.h"
#include "platform/pending_renames.h"
#include "platform/shell_folders.h"
#include "script_fixture.h"

namespace kntsetup::scripts::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Quotes text as a JSON string, which is how the recorded calls spell their string arguments, so
// expected calls can be built from values the script holds.
std::string q(const std::string& text) { return nlohmann::json(text).dump(); }

// Each test starts from a finished install by the install script, then plays the uninstaller: its
// own script state is built from the two files the install left in the install folder.
class UninstallScriptTest : public ScriptFixture {
 protected:
  void SetUp() override {
    // The number in this name comes back later as stat_unionid(29501) in the statistics calls.
    set_program("Setup_29501_tAb12.exe");
    load_install_script();
    install();
    folder_ = global_text("global_install_path");
    // Drops the calls the install recorded, so the tests see only what the uninstall does.
    ASSERT_TRUE(platform::calls::clear());
    // The uninstaller runs from the temporary folder.
    work_dir_ = expand("%TEMP%");
    // The statistics library is copied beside this path, so the tests look for it in work_dir_ and
    // not in the install folder.
    platform::program::set_program_path(work_dir_ + "\\Uninstall.exe");
  }

  // Runs Uninst.dar0 and Uninst.dar1 in a new state, `globals` (Lua) between them and the
  // events, then the events in the order the uninstaller fires them.
  void uninstall(const std::string& globals = "", bool feedback = false) {
    // A new engine rather than engine_, so no global left by the install's run can reach the
    // uninstall script.
    KNTScriptEngine host;
    for (const char* file : {"\\Uninst.dar0", "\\Uninst.dar1"}) {
      const std::string chunk = read_bytes(this->host(folder_ + file));
      ASSERT_FALSE(chunk.empty()) << file;
      // `file + 1` skips the leading backslash, so the chunks are named "Uninst.dar0" and
      // "Uninst.dar1".
      ASSERT_TRUE(host.RunChunk(chunk.data(), chunk.size(), file + 1));
    }
    lua_State* L = host.state_;
    // The globals run after both chunks, so they replace whatever the chunks set, and before any
    // event reads them.
    if (!globals.empty()) {
      ASSERT_EQ(luaL_dostring(L, globals.c_str()), LUA_OK) << lua_tostring(L, -1);
    }
    std::vector<const char*> events = {"KNTSE_BeforeInit", "KNTSE_OnUninstall"};
    if (feedback) events.push_back("KNTSE_FeedBack");
    // The event name is spelled as the script defines it; lua_isfunction below fails the test if
    // the name is wrong.
    events.push_back("KNTSE_AfterUnintall");
    for (const char* event : events) {
      lua_getglobal(L, event);
      ASSERT_TRUE(lua_isfunction(L, -1)) << event;
      ASSERT_EQ(LuaPCallWithTraceback(L, 0, 0), LUA_OK) << event;
    }
  }

  std::string folder_;
  std::string work_dir_;
};

TEST_F(UninstallScriptTest, TheMachineIsCleanAfterwards) {
  uninstall();
  const auto lm = reg::Root::LocalMachine;
  const auto cu = reg::Root::CurrentUser;
  EXPECT_FALSE(key_exists(lm, kProductKey));
  EXPECT_FALSE(key_exists(cu, kProductKey));
  EXPECT_FALSE(key_exists(lm, kUninstallKey));
  EXPECT_FALSE(value(cu, kRunKey, "Corvanta"));
  EXPECT_FALSE(exists(platform::shell::special_folder(platform::shell::kCsidlDesktopDirectory)
                          .value_or("?") + "\\Corvanta.lnk"));
  EXPECT_FALSE(exists(platform::shell::special_folder(platform::shell::kCsidlCommonPrograms)
                          .value_or("?") + "\\Corvanta"));
  EXPECT_FALSE(exists(folder_));
  EXPECT_THAT(debug_log(), HasSubstr("script_version:1.0.2.55"));
  EXPECT_THAT(debug_log(), HasSubstr("HKLM\\SOFTWARE\\Corvanta"));
}

TEST_F(UninstallScriptTest, StatisticsGoThroughACopyOfTheLibraryBesideTheUninstaller) {
  // ReasonID becomes content_ids, and 'too slow' reaches the body as "tooslow", without its space;
  // the flag also fires KNTSE_FeedBack.
  uninstall("ReasonID = 3 tbSuggest = 'too slow' tbContact = 'me@example.com'", true);
  EXPECT_TRUE(exists(work_dir_ + "\\pqstat.dll"));
  EXPECT_TRUE(exists(work_dir_ + "\\udp_pq.dll"));
  const std::string uninstall_url = global_text("global_Uninstall_PostURL");
  const std::string reason_url = global_text("global_Uninstall_ReasonURL");
  const std::string body =
      "{\"come_from\":32772, \"content_ids\":\"3\", \"uninstsuggest\":\"tooslow\","
      "\"contact\":\"me@example.com\"}";
  // The setup calls are made once, then stat_install(2) and a post for each report: the uninstall
  // post has no body, the reason post carries the body and its byte length.
  EXPECT_THAT(calls("pqstat.dll"),
              ElementsAre("stat_init()", "stat_level(2)", "stat_unionid(29501)", "stat_appid(50)",
                          "stat_install_addr(" + q(global_text("global_udp_install_uninstall_url")) +
                              ", 8100)",
                          "stat_version_ex(1, 0, 0, 36)", "stat_install(2)",
                          "stat_http_post(" + q(uninstall_url) + ", null, 0, 1)", "stat_install(2)",
                          "stat_http_post(" + q(reason_url) + ", " + q(body) + ", " +
                              std::to_string(body.size()) + ", 1)",
                          "stat_close(50)"));
}

TEST_F(UninstallScriptTest, FeedbackTextsAreEscapedInTheReasonBody) {
  // In Lua the suggestion holds quotes, one backslash, a space and "/r/n", and the contact holds a
  // tab. The expectations below show that spaces, "/r/n" and the tab are dropped, while quotes and
  // the backslash are escaped so that the body still parses as JSON.
  uninstall("ReasonID = 'x\"y' tbSuggest = 'say \"hi\"\\\\ now/r/n' tbContact = 'a\\tb'", true);
  std::string body;
  auto listed = platform::calls::list({.standin = "pqstat.dll", .function = "stat_http_post"});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The second post is the reason post, and its argument 1 is the body.
  body = (*listed)[1].arguments[1].get<std::string>();
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << body;
  EXPECT_EQ(parsed.value("content_ids", ""), "x\"y");
  EXPECT_EQ(parsed.value("uninstsuggest", ""), "say\"hi\"\\now");
  EXPECT_EQ(parsed.value("contact", ""), "ab");
  EXPECT_EQ(parsed.value("come_from", 0), 32772);
}

TEST_F(UninstallScriptTest, WithoutTheStatisticsLibraryNothingIsReported) {
  // With the library gone the reports are skipped, but the registry is still cleaned.
  std::filesystem::remove(host(folder_ + "\\pqstat.dll"));
  uninstall("ReasonID = 3", true);
  EXPECT_TRUE(calls("pqstat.dll").empty());
  EXPECT_FALSE(key_exists(reg::Root::CurrentUser, kProductKey));
}

TEST_F(UninstallScriptTest, AFailedStatInitStopsTheReports) {
  // Makes the library's stat_init report failure: after it only stat_close is called.
  machine_.set("standins", {{"pqstat", {{"init_result", 0}}}});
  uninstall("ReasonID = 3", true);
  EXPECT_THAT(calls("pqstat.dll"), ElementsAre("stat_init()", "stat_close(50)"));
  EXPECT_THAT(debug_log(), HasSubstr("stat_init failed!"));
}

TEST_F(UninstallScriptTest, TheInstallFolderComesFromTheUninstallEntryWhenNotGiven) {
  // The global points elsewhere, yet the real folder is still deleted, so the uninstall takes its
  // folder from the uninstall entry's InstallLocation.
  uninstall("global_install_path = 'C:\\\\Nowhere'");
  EXPECT_FALSE(exists(folder_));
}

TEST_F(UninstallScriptTest, AnInstallFolderThatIsNotAnAbsolutePathIsNotDeleted) {
  // A file in the profile checks that "." is not resolved to a folder and then deleted.
  const auto keep = host(expand("%USERPROFILE%") + "\\keep.txt");
  std::ofstream(keep) << "keep";
  set_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation", reg::Value::string("."));
  uninstall();
  EXPECT_TRUE(std::filesystem::exists(keep));
  EXPECT_TRUE(exists(folder_)) << "the folder the entry no longer names stays";
  EXPECT_FALSE(key_exists(reg::Root::CurrentUser, kProductKey)) << "the registry is still cleaned";
  EXPECT_THAT(debug_log(), HasSubstr("install path refused: ."));
}

// A damaged InstallLocation naming a folder the product did not install (the profile, a drive
// root, Program Files, a folder without the product's files) is kept, now and at reboot; the
// registry rows and shortcuts go as before.
TEST_F(UninstallScriptTest, AFolderTheProductDidNotInstallIsNeverDeleted) {
  // The profile holds both of the product's marker files but must still be kept; `other` has the
  // executable without Uninst.dar0.
  const std::string profile = expand("%USERPROFILE%");
  const std::string other = expand("%LOCALAPPDATA%") + "\\Programs\\Other";
  std::filesystem::create_directories(host(other));
  std::ofstream(host(other + "\\Corvanta.exe")) << "not ours";  // no Uninst.dar0 beside it
  // The profile even holds the product's files: still a protected folder.
  std::ofstream(host(profile + "\\Corvanta.exe")) << "stray";
  std::ofstream(host(profile + "\\Uninst.dar0")) << "stray";
  // A name ending in dots or spaces is the folder without them, as Windows reads it.
  for (const std::string& named : {profile, std::string("C:\\"), expand("%ProgramFiles%"),
                                   expand("%LOCALAPPDATA%"), other, profile + ". .",
                                   std::string("C:\\ ")}) {
    // Each pass installs again, because the previous uninstall removed the registry rows that the
    // next one reads.
    install();
    const auto keep = host(named + "\\keep.txt");
    std::ofstream(keep) << "keep";
    set_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation", reg::Value::string(named));
    uninstall();
    EXPECT_TRUE(std::filesystem::exists(keep)) << named;
    EXPECT_THAT(debug_log(), HasSubstr("install folder kept (")) << named;
    // The log line has the form "install folder kept (<reason>): <path>", and only the path is
    // checked.
    EXPECT_THAT(debug_log(), HasSubstr("): " + named)) << named;
    EXPECT_FALSE(key_exists(reg::Root::CurrentUser, kProductKey)) << named;
    EXPECT_FALSE(key_exists(reg::Root::LocalMachine, kUninstallKey)) << named;
    EXPECT_FALSE(exists(platform::shell::special_folder(platform::shell::kCsidlDesktopDirectory)
                            .value_or("?") + "\\Corvanta.lnk")) << named;
    auto pending = platform::pending_renames::pending();
    ASSERT_TRUE(pending);
    // No operation scheduled for reboot may name the kept folder either.
    for (const auto& operation : *pending) EXPECT_NE(operation.source, named);
  }
}

TEST_F(UninstallScriptTest, AFileInUseStaysAndTheFolderGoesAtReboot) {
  // Opened with read sharing only, so the uninstall cannot delete this file while the test holds
  // it.
  auto held = platform::open_file(folder_ + "\\Corvanta-host.exe",
                                  {.access = platform::kAccessRead, .share = platform::kShareRead});
  ASSERT_TRUE(held);
  uninstall();
  EXPECT_THAT(debug_log(), HasSubstr("\\Corvanta-host.exe  delete file failed:32"));
  auto pending = platform::pending_renames::pending();
  ASSERT_TRUE(pending);
  ASSERT_FALSE(pending->empty());
  // The folder that could not be emptied is the last operation scheduled for reboot.
  EXPECT_EQ(pending->back().source, folder_) << "the folder goes at reboot";
}

}  // namespace
}  // namespace kntsetup::scripts::test
