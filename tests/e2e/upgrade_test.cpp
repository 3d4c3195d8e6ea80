// Installs over an earlier install, the switches and file-name markers of the install script,
// a file in use during the extraction, and a product that is still running.
#include <gmock/gmock.h>

#include "e2e_fixture.h"
#include "platform/file.h"
#include "platform/file_writer.h"
#include "platform/pending_renames.h"
#include "platform/shell_folders.h"

namespace knt::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class UpgradeTest : public E2eTest {
 protected:
  void SetUp() override {
    register_runtime();
    plan_helper_success();
  }

  // Whether the file layer refuses to replace a file that another process holds without sharing
  // write access, as CreateFileW does.
  bool files_in_use_are_refused(const std::string& folder) {
    const std::string probe = folder + "\\probe.bin";
    fs::create_directories(host(folder));
    std::ofstream(host(probe)) << "probe";
    auto held = platform::open_file(
        probe, {.access = platform::kAccessRead, .share = platform::kShareRead});
    if (!held) return false;
    auto replacing = platform::file_writer::ReplacingFile::create(probe);
    const bool refused = !replacing || !replacing->commit();
    held->close();
    fs::remove(host(probe));
    return refused;
  }
};

TEST_F(UpgradeTest, AnInstallOverAnEarlierOneIsALegacyUpgradeThatKeepsTheUnionId) {
  ASSERT_EQ(install_silently("Setup_29540_x.exe"), 0u);
  ASSERT_TRUE(platform::calls::clear());
  ASSERT_EQ(install_silently("Setup_29501_tAb12.exe"), 0u);

  EXPECT_THAT(calls("Corvanta.exe", "backup-ai-tool-configs"),
              ElementsAre("backup-ai-tool-configs(\"--backup-ai-tool-configs\", \"--legacy-upgrade\")"));
  EXPECT_THAT(install_log(), HasSubstr("[AiConfigBackup] pre-install state: legacyUpgrade=1"));
  EXPECT_EQ(dword_value(reg::Root::CurrentUser, kProductKey, "UnionId"), 29540u);
  EXPECT_EQ(dword_value(reg::Root::LocalMachine, kProductKey, "UnionId"), 29540u);
  const auto stats = calls("pqstat.dll");
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats.front(), "stat_unionid(29540)");
  EXPECT_THAT(stats, Contains("stat_install(3)"));
  EXPECT_EQ(text_value(reg::Root::CurrentUser, kProductKey, "SemID"), "Ab12");
}

TEST_F(UpgradeTest, TheEarlierInstallFolderIsKept) {
  ASSERT_EQ(install_silently("Setup.exe", "-path=C:\\Apps\\Corvanta"), 0u);
  ASSERT_EQ(install_silently("Setup.exe"), 0u);
  EXPECT_EQ(text_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation"),
            "C:\\Apps\\Corvanta");
  EXPECT_FALSE(exists(default_folder()));
}

TEST_F(UpgradeTest, SwitchesAndMarkersChooseUnionIdFolderAndOptions) {
  // The option markers count for installs that the name itself makes silent ("@stt").
  ASSERT_EQ(install_silently("Setup@stt@smc@dtc@swc.exe", "-uid=31000 -path=C:\\Apps\\Corvanta"), 0u);
  EXPECT_TRUE(exists("C:\\Apps\\Corvanta\\Corvanta.exe"));
  EXPECT_EQ(dword_value(reg::Root::CurrentUser, kProductKey, "UnionId"), 31000u);
  EXPECT_EQ(dword_value(reg::Root::CurrentUser, kProductKey, "StartMenuShortcutChk"), 0u);
  EXPECT_FALSE(exists(platform::shell::special_folder(platform::shell::kCsidlCommonPrograms).value_or("?") +
                      "\\Corvanta"));
  EXPECT_FALSE(exists(platform::shell::special_folder(platform::shell::kCsidlDesktopDirectory).value_or("?") +
                      "\\Corvanta.lnk"));
  EXPECT_FALSE(value(reg::Root::CurrentUser, kRunKey, "Corvanta"));
  EXPECT_THAT(calls("pqstat.dll"), Contains("stat_unionid(31000)"));
}

TEST_F(UpgradeTest, OptionMarkersAreIgnoredWhenOnlyTheCommandLineAsksForSilence) {
  ASSERT_EQ(install_silently("Setup@dtc.exe"), 0u);
  EXPECT_TRUE(exists(platform::shell::special_folder(platform::shell::kCsidlDesktopDirectory).value_or("?") +
                     "\\Corvanta.lnk"));
}

TEST_F(UpgradeTest, AnInstallFolderSwitchWithAQuoteIsRefused) {
  ASSERT_EQ(install_silently("Setup.exe", "\"-path=C:\\A\\\" x\""), 0u);
  EXPECT_EQ(text_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation"), default_folder());
  EXPECT_THAT(install_log(), HasSubstr("install path refused (switch)"));
}

// A folder switch that is not UTF-8, or not ASCII, leaves no leak report behind under the sanitizers (the
// stand-in libraries that are unloaded during the install take their locale with them), so the
// run's exit code is the install's own. Bytes that are not UTF-8 name no folder Windows can hold:
// the payload cannot be written there, and the silent run ends with its code for nothing
// installed (2), registering nothing.
TEST_F(UpgradeTest, AnInstallFolderSwitchThatIsNotUtf8EndsWithTheInstallsOwnCode) {
  EXPECT_EQ(install_silently("Setup.exe", "-path=C:\\Apps\\\xC3\x28\xFF"), 2u);
  EXPECT_FALSE(text_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation").has_value());
  // A name the stand-in libraries fold without case (their module paths hold it).
  EXPECT_EQ(install_silently("Setup.exe", "-path=C:\\Apps\\\xC3\x9C" "ber\xE5\xAE\x89"), 0u);
  EXPECT_TRUE(text_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation").has_value());
}

TEST_F(UpgradeTest, AFileInUseIsMovedAsideAndWrittenAgain) {
  ASSERT_EQ(install_silently("Setup.exe"), 0u);
  const std::string f = default_folder();
  // The file layer must refuse to replace a file held without delete sharing (32), or there is
  // nothing to move aside: that is a regression, not a reason to skip.
  ASSERT_TRUE(files_in_use_are_refused(f)) << "a file held without delete sharing was replaced";
  std::ofstream(host(f + "\\Corvanta-host.exe")) << "earlier";
  auto held = platform::open_file(
      f + "\\Corvanta-host.exe",
      {.access = platform::kAccessRead, .share = platform::kShareRead | platform::kShareDelete});
  ASSERT_TRUE(held);
  ASSERT_EQ(install_silently("Setup.exe"), 0u);
  EXPECT_THAT(install_log(), HasSubstr("\\Corvanta-host.exe  创建文件出错:32"));
  EXPECT_NE(read_bytes(host(f + "\\Corvanta-host.exe")), "earlier");
  auto pending = platform::pending_renames::pending();
  ASSERT_TRUE(pending);
  bool moved_aside = false;
  for (const auto& operation : *pending) {
    moved_aside = moved_aside || read_bytes(host(operation.source)) == "earlier";
  }
  EXPECT_TRUE(moved_aside) << "the earlier file waits for the reboot in the temporary folder";
}

TEST_F(UpgradeTest, TheRunningProductIsClosedFirst) {
  ASSERT_EQ(install_silently("Setup.exe"), 0u);
  const std::string f = default_folder();
  set_standin("corvanta", {{"modes", {{"start", {{"run_ms", -1}}}}}});
  auto running = platform::process::start({.command_line = "\"" + f + "\\Corvanta.exe\" /auto",
                                           .std_out = platform::process::Stdio::Null});
  ASSERT_TRUE(running) << running.error().message;
  bool shown = false;
  for (int attempt = 0; attempt < 600 && !shown; ++attempt) {
    auto window = platform::windows::find_window("CorvantaWnd", std::nullopt);
    shown = window && *window;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(shown);
  ASSERT_EQ(install_silently("Setup.exe"), 0u);
  EXPECT_TRUE(running->wait(std::chrono::seconds(30))) << "the installer ended the product";
  EXPECT_EQ(dialogs_log(), "") << "a silent install does not ask";
}

}  // namespace
}  // namespace knt::e2e
