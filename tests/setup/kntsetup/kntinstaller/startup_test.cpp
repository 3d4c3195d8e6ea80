/*
 * Runs the installer's start-up through InstallerTest and checks which run it picks and where it
 * stops early. The exact switch /InstallSlience true picks the silent run, and so does a script
 * request when global_enable_ss_install allows it. A second instance, found through the named
 * mutex built from app id 50, stops or goes on depending on the switch. A missing or failing
 * script ends start-up with 0. The parse of the listener handle is tested on its own. A fatal
 * error in the first event is run in a child process because it ends the process.
 */
#include <gmock/gmock.h>

#include "cmdlineparser.h"
#include "installer_test.h"
#include "platform/mutex.h"
#include "platform/windows.h"
#include "script_globals.h"
#include "kntbase/kntprocesstoolhelp.h"
#include "single_instance.h"

namespace kntsetup::installer::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(InstallerTest, TheSilentSwitchRunsBothScriptsAndChoosesTheSilentRun) {
  // Leaves a log as an earlier run would, to show that this run removes it.
  std::filesystem::create_directories(temp_folder());
  std::ofstream(temp_folder() / "Install.log") << "left by an earlier run";
  // This program carries no WebView2 bootstrapper: on a machine without the runtime the silent
  // run ends at its prerequisite with exit code 1.
  EXPECT_EQ(run("/InstallSlience true"), 1);
  EXPECT_FALSE(std::filesystem::exists(temp_folder() / "Install.log"));
  const std::string log = install_log();
  EXPECT_THAT(log, HasSubstr("scripts GLOBAL_VAR.LUAC and INSTSCRIPT.LUAC ran"));
  EXPECT_THAT(log, HasSubstr("] log:script_version:1.0.11.18"));
  EXPECT_THAT(log, HasSubstr("firing KNTSE_BeforeInit"));
  EXPECT_THAT(log, HasSubstr("run chosen: silent"));
  EXPECT_THAT(debug_log(),
              HasSubstr("[InstallFlow] WebView2 prerequisite failed: result=2, detailCode=1814."));
  EXPECT_EQ(GlobalText(engine_.state_, "global_specialized_tool_argument"), "install_codex");
  EXPECT_EQ(dialogs_log(), "");
}

TEST_F(InstallerTest, WithoutTheExactSwitchTheWindowRunIsChosen) {
  // True with a capital letter is not the switch, so the window run is chosen and start-up ends
  // with 0.
  EXPECT_EQ(run("/InstallSlience True"), 0);
  EXPECT_THAT(install_log(), HasSubstr("run chosen: window"));
}

TEST_F(InstallerTest, TheScriptMayAskForTheSilentRunWhenItIsAllowed) {
  // The request is honored because GLOBAL_VAR allows silent installs, as ScriptsTest shows.
  use_install_script("global_ss_install = true");
  // The silent run then ends with 1 at the runtime prerequisite.
  EXPECT_EQ(run(""), 1);  // the silent run, ended at its prerequisite
  EXPECT_THAT(install_log(), HasSubstr("run chosen: silent"));
}

TEST_F(InstallerTest, AScriptRequestIsIgnoredWhenSilentInstallsAreNotAllowed) {
  use_install_script("global_ss_install = true global_enable_ss_install = false");
  EXPECT_EQ(run(""), 0);
  EXPECT_THAT(install_log(), HasSubstr("run chosen: window"));
}

TEST_F(InstallerTest, ASecondInstanceWithoutTheSwitchEndsAtOnce) {
  // Creating the mutex under the name built for app id 50 makes the test the first instance.
  auto first = platform::NamedMutex::create(MakeInstanceMutexName(kInstanceMutexPrefix, 50));
  ASSERT_TRUE(first);
  EXPECT_EQ(run(""), 0);
  EXPECT_THAT(debug_log(), HasSubstr("CreateAppInstance return true"));
  EXPECT_THAT(install_log(), HasSubstr("another installer is running"));
  // Start-up stops before the scripts' first event is fired.
  EXPECT_THAT(install_log(), Not(HasSubstr("KNTSE_BeforeInit")));
}

TEST_F(InstallerTest, ASecondInstanceBringsTheRunningInstallersWindowForward) {
  auto first = platform::NamedMutex::create(MakeInstanceMutexName(kInstanceMutexPrefix, 50));
  ASSERT_TRUE(first);
  auto install_window = platform::windows::create_window("CDlgInstall", "Corvanta");
  auto other_window = platform::windows::create_window("Notepad", "notes");
  ASSERT_TRUE(install_window && other_window);
  // Another window is brought to the front first, so the run has to bring the CDlgInstall window
  // forward itself.
  ASSERT_TRUE(platform::windows::set_foreground(*other_window));
  EXPECT_EQ(run(""), 0);
  auto foreground = platform::windows::foreground();
  ASSERT_TRUE(foreground);
  EXPECT_EQ(*foreground, *install_window);
}

TEST_F(InstallerTest, ASecondInstanceWithTheSwitchGoesOn) {
  auto first = platform::NamedMutex::create(MakeInstanceMutexName(kInstanceMutexPrefix, 50));
  ASSERT_TRUE(first);
  // With the switch present, even with the value false, a second instance goes on, and false still
  // leads to the window run.
  EXPECT_EQ(run("/InstallSlience false"), 0);
  EXPECT_THAT(install_log(), HasSubstr("single instance: another installer runs"));
  EXPECT_THAT(install_log(), HasSubstr("run chosen: window"));
}

TEST_F(InstallerTest, TheFirstInstanceHoldsTheMutexUntilStartUpEnds) {
  EXPECT_EQ(run(""), 0);
  auto after = platform::NamedMutex::create(MakeInstanceMutexName(kInstanceMutexPrefix, 50));
  ASSERT_TRUE(after);
  // A mutex created after the run is new, so start-up released its own before run returned.
  EXPECT_FALSE(after->already_existed());
  EXPECT_THAT(install_log(), HasSubstr("single instance: first, app id 50"));
}

TEST_F(InstallerTest, AScriptNamedMutexHasNoNumberAndAppIdZero) {
  use_install_script("global_install_mutex_guid = 'Global\\\\CorvantaGuard'");
  EXPECT_EQ(run(""), 0);
  // The doubled backslash in the Lua text becomes a single one in the name, which the debug line
  // prints exactly.
  EXPECT_THAT(debug_log(), HasSubstr(" szObjectName = Global\\CorvantaGuard \n"));
  EXPECT_THAT(install_log(), HasSubstr("single instance: first, app id 0"));
}

TEST_F(InstallerTest, AMissingScriptEndsStartUpWithZero) {
  const std::string global_var = program_resource("GLOBAL_VAR.LUAC");
  // Only INSTSCRIPT is carried, so GLOBAL_VAR fails to load and the install script never runs,
  // even with the silent switch.
  platform::resources::set_table_for_testing(
      {{"LUA", "INSTSCRIPT.LUAC", "Lua_Logout('install script ran')"}});
  EXPECT_EQ(run("/InstallSlience true"), 0);
  EXPECT_THAT(debug_log(), HasSubstr("DoResLua failed, GLOBAL_VAR.LUAC"));
  EXPECT_THAT(debug_log(), Not(HasSubstr("install script ran")));
  EXPECT_THAT(install_log(), Not(HasSubstr("run chosen")));

  // Now only GLOBAL_VAR is carried, so the failing load is the install script's.
  platform::resources::set_table_for_testing(
      {{"LUA", "GLOBAL_VAR.LUAC", global_var}});
  EXPECT_EQ(run("/InstallSlience true"), 0);
  EXPECT_THAT(debug_log(), HasSubstr("DoResLua failed, INSTSCRIPT.LUAC"));
}

TEST(ListenerWindowTest, ReadsTheDecimalHandle) {
  // Digits are read up to the first non-digit, so 12abc gives 12. No digits gives 0, and a value
  // past 32 bits stops at 4294967295.
  const std::pair<const char*, uint32_t> cases[] = {
      {"Setup.exe /InstallListenWnd 918", 918},   {"Setup.exe /InstallListenWnd abc", 0},
      {"Setup.exe", 0},                            {"Setup.exe /InstallListenWnd 12abc", 12},
      {"Setup.exe /InstallListenWnd 99999999999", 4294967295u},
  };
  for (const auto& [line, handle] : cases) {
    EXPECT_EQ(ListenerWindow(CCmdLineParser(line)), handle) << line;
  }
}

// The fatal script error of start-up ends the process; the test runs it in a child that shares
// the scratch machine.
class FatalStartupTest : public InstallerTest {
 protected:
  // The fast style forks the child at the death statement itself, so the child keeps the state the
  // fixture set up instead of rerunning the test.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(FatalStartupTest, AnErrorInTheFirstEventShowsTheCallStackAndExitsWithZero) {
  use_install_script("function KNTSE_BeforeInit()\n  local broken = nil\n  return broken.field\nend\n");
  // After the box, the process exits with 0, not with the silent-failure code.
  EXPECT_EXIT(run("/InstallSlience true"), ::testing::ExitedWithCode(0), "");
  const std::string dialogs = dialogs_log();
  EXPECT_THAT(dialogs, HasSubstr("attempt to index local 'broken'"));
  EXPECT_THAT(dialogs, HasSubstr("      <call stack>"));
  EXPECT_THAT(dialogs, HasSubstr("--  | unknown : line 3 [INSTSCRIPT.LUAC : line 1]"));
  EXPECT_THAT(dialogs, HasSubstr("请向我们反馈以上错误信息"));
  EXPECT_THAT(install_log(), HasSubstr("attempt to index local 'broken'"));
  EXPECT_THAT(install_log(), Not(HasSubstr("run chosen")));
}

}  // namespace
}  // namespace kntsetup::installer::test
