#include "installmgr.h"

#include <gmock/gmock.h>

#include "kntscriptengine/kntscriptengine.h"
#include "machine_fixture.h"
#include "platform/env.h"
#include "platform/process.h"
#include "script_globals.h"

namespace kntsetup::installer::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace process = platform::process;

// The five events of a test script append their names to the global `fired`.
constexpr const char* kRecordingScript = R"(
fired = ""
local function record(name) return function() fired = fired .. name .. ";" end end
KNTSE_BeforeInit = record("BeforeInit")
KNTSE_BeforeInstall = record("BeforeInstall")
KNTSE_OnInstall = record("OnInstall")
KNTSE_BeforeComplete = record("BeforeComplete")
KNTSE_AfterComplete = 42
global_main_app_name = "Corvanta.exe"
)";

class InstallMgrTest : public MachineTest {
 protected:
  // The assertion stops the test when a chunk fails to load or run, before the manager reads
  // half-set globals.
  void run(const std::string& chunk) {
    ASSERT_TRUE(engine_.RunChunk(chunk.data(), chunk.size(), "test"));
  }
  std::string fired() { return GlobalText(engine_.state_, "fired"); }

  KNTScriptEngine engine_;
};

TEST_F(InstallMgrTest, FiresTheEventsThatAreFunctionsInOrder) {
  run(kRecordingScript);
  CInstallMgr manager(engine_.state_);
  manager.InstallInitBefore();
  manager.BeforeInstall();
  manager.OnInstall();
  manager.BeforeComplete();
  manager.AfterComplete();  // a number under the name: nothing happens
  EXPECT_EQ(fired(), "BeforeInit;BeforeInstall;OnInstall;BeforeComplete;");
  // The events leave nothing on the Lua stack, including the skipped one that is not a function.
  EXPECT_EQ(lua_gettop(engine_.state_), 0);
  EXPECT_THAT(install_log(), HasSubstr("the script has no KNTSE_AfterComplete"));
}

TEST_F(InstallMgrTest, AnEventMayCallTheManagerAgainOnItsThread) {
  run(kRecordingScript);
  CInstallMgr manager(engine_.state_);
  // The lock is recursive: an event operation may run another one on the same thread.
  lua_pushlightuserdata(engine_.state_, &manager);
  // A light userdata upvalue carries the manager's pointer into the C closure that replaces
  // KNTSE_BeforeInstall.
  lua_pushcclosure(
      engine_.state_,
      [](lua_State* L) {
        static_cast<CInstallMgr*>(lua_touserdata(L, lua_upvalueindex(1)))->BeforeComplete();
        return 0;
      },
      1);
  lua_setglobal(engine_.state_, "KNTSE_BeforeInstall");
  // Were the manager's lock not re-entrant on the same thread, this call would block for good;
  // fired holds only BeforeComplete because the replacement records nothing itself.
  manager.BeforeInstall();
  EXPECT_EQ(fired(), "BeforeComplete;");
}

TEST_F(InstallMgrTest, AnEarlierInstallMakesALegacyUpgradeAndTheBackupSaysSo) {
  std::filesystem::create_directories(machine_.host("C:\\Apps\\Corvanta"));
  // An uninstaller in the install folder marks an earlier install.
  std::ofstream(machine_.host("C:\\Apps\\Corvanta\\Uninstall.exe")) << "uninstaller";
  run(kRecordingScript);
  // The spaces around the path are trimmed, as the logged installPath shows.
  run("global_install_path = ' C:\\\\Apps\\\\Corvanta '");
  CInstallMgr manager(engine_.state_);
  manager.InstallInitBefore();
  EXPECT_TRUE(manager.legacy_upgrade());
  EXPECT_THAT(debug_log(), HasSubstr("[installmgr] [AiConfigBackup] pre-install state: "
                                     "legacyUpgrade=1, installPath=C:\\Apps\\Corvanta."));

  place_corvanta("C:\\Apps\\Corvanta");
  manager.BackupAiToolProviderConfigs();
  const auto backups = calls("Corvanta.exe", "backup-ai-tool-configs");
  ASSERT_EQ(backups.size(), 1u);
  // The legacy flag set by InstallInitBefore adds --legacy-upgrade to the backup's arguments.
  EXPECT_EQ(backups[0].arguments, nlohmann::json({"--backup-ai-tool-configs", "--legacy-upgrade"}));
  EXPECT_THAT(install_log(), HasSubstr("[installmgr BackupAiToolProviderConfigs: "));
  EXPECT_THAT(install_log(), HasSubstr("[AiConfigBackup] completed: legacyUpgrade=1, "
                                       "launchResult=1, exitCode=0, "
                                       "path=C:\\Apps\\Corvanta\\Corvanta.exe."));
}

TEST_F(InstallMgrTest, AFreshInstallBacksUpWithoutTheUpgradeFlagAfterTheScriptInstalled) {
  run(kRecordingScript);
  run("global_install_path = '%LOCALAPPDATA%\\\\Programs\\\\Corvanta'");
  const std::string folder = platform::env::expand("%LOCALAPPDATA%\\Programs\\Corvanta");
  CInstallMgr manager(engine_.state_);
  manager.InstallInitBefore();
  EXPECT_FALSE(manager.legacy_upgrade());
  set_standin("corvanta", {{"modes", {{"backup-ai-tool-configs", {{"exit_code", 3}}}}}});
  place_corvanta(folder);  // what KNTSE_OnInstall unpacks
  // OnInstall runs the backup after the script's event, so the program placed just before is
  // found.
  manager.OnInstall();
  const auto backups = calls("Corvanta.exe", "backup-ai-tool-configs");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].arguments, nlohmann::json({"--backup-ai-tool-configs"}));
  EXPECT_THAT(install_log(), HasSubstr("legacyUpgrade=0, launchResult=0, exitCode=3"));
}

TEST_F(InstallMgrTest, TheScriptsUpgradeFlagCountsWithoutFiles) {
  run(kRecordingScript);
  // is_upgrade alone makes legacy_upgrade true, though C:\Empty holds no earlier install.
  run("is_upgrade = true global_install_path = 'C:\\\\Empty'");
  CInstallMgr manager(engine_.state_);
  manager.InstallInitBefore();
  EXPECT_TRUE(manager.legacy_upgrade());
}

TEST_F(InstallMgrTest, TheBackupIsSkippedWithoutConfigurationOrProgram) {
  run("global_install_path = '' global_main_app_name = 'Corvanta.exe'");
  CInstallMgr manager(engine_.state_);
  // An empty install path is skipped before any lookup; next, an existing folder without
  // Corvanta.exe is skipped with error 2; in neither case is the product run.
  manager.BackupAiToolProviderConfigs();
  EXPECT_THAT(debug_log(),
              HasSubstr("[AiConfigBackup] skipped: missing install path or executable name."));
  std::filesystem::create_directories(machine_.host("C:\\Missing"));
  run("global_install_path = 'C:\\\\Missing'");
  manager.BackupAiToolProviderConfigs();
  EXPECT_THAT(debug_log(), HasSubstr("[AiConfigBackup] skipped: executable not found, "
                                     "path=C:\\Missing\\Corvanta.exe, error=2."));
  EXPECT_TRUE(calls("Corvanta.exe").empty());
}

TEST_F(InstallMgrTest, ABackupThatDoesNotEndIsNotWaitedForPastTheLimit) {
  place_corvanta("C:\\Corvanta");
  set_standin("corvanta", {{"modes", {{"backup-ai-tool-configs", {{"run_ms", -1}}}}}});
  run("global_install_path = 'C:\\\\Corvanta' global_main_app_name = 'Corvanta.exe'");
  // The second argument caps the wait at 300 ms, so the backup returns while the product is still
  // running.
  CInstallMgr manager(engine_.state_, std::chrono::milliseconds(300));
  manager.BackupAiToolProviderConfigs();
  EXPECT_THAT(install_log(), HasSubstr("launchResult=0, exitCode=259"));
  const auto running = process::find_by_path("C:\\Corvanta\\Corvanta.exe");
  EXPECT_EQ(running.size(), 1u) << "the product keeps running";
  // The product left running is ended here so that it does not outlive the test.
  for (auto pid : running) {
    if (auto handle = process::ProcessHandle::open(pid)) {
      (void)handle->terminate(0);
      (void)handle->wait(std::chrono::seconds(30));
    }
  }
}

// Tool programs run from the Tools tree, and a program of the same name elsewhere.
class ToolProcessTest : public InstallMgrTest {
 protected:
  // Every copy is the scripted helper, so each copy runs as plan_helper directs.
  process::Child start_copy(const std::string& path) {
    knt::test::place_file(machine_, KNT_SCRIPTED_HELPER, path);
    return knt::test::start_program(path, "");
  }
};

TEST_F(ToolProcessTest, OnlyProgramsInSubFoldersOfTheToolsFolderAreEnded) {
  plan_helper({{"run_ms", -1}});
  process::Child in_a = start_copy("C:\\Corvanta\\Tools\\A\\a.exe");
  process::Child in_b = start_copy("C:\\Corvanta\\Tools\\B\\B.EXE");
  process::Child in_tools = start_copy("C:\\Corvanta\\Tools\\c.exe");
  process::Child deeper = start_copy("C:\\Corvanta\\Tools\\A\\deep\\d.exe");
  process::Child elsewhere = start_copy("C:\\Other\\a.exe");
  run("global_install_path = 'C:\\\\Corvanta'");

  // Only the copy in Tools\A is expected to end; B.EXE, the copy in Tools itself, the deeper one
  // and the one outside keep running until the test ends them.
  KillAllToolProcess(engine_.state_);

  EXPECT_EQ(knt::test::wait_for_exit(in_a), 10000u);
  for (process::Child* child : {&in_b, &in_tools, &deeper, &elsewhere}) {
    EXPECT_TRUE(process::is_running(child->pid()));
    if (auto handle = process::ProcessHandle::open(child->pid())) (void)handle->terminate(1);
    (void)knt::test::wait_for_exit(*child);
  }
  const std::string log = install_log();
  // The folder walk's lines go to the install log and never to the debug log.
  EXPECT_THAT(log, HasSubstr("] strAppPath:C:\\Corvanta\\Tools\\\n"));
  EXPECT_THAT(log, HasSubstr("] C:\\Corvanta\\Tools\\A\n"));
  EXPECT_THAT(log, HasSubstr("] 2:----a.exe\n"));
  EXPECT_THAT(log, Not(HasSubstr("2:----B.EXE")));
  EXPECT_THAT(debug_log(), Not(HasSubstr("strAppPath")));
}

TEST_F(ToolProcessTest, AMissingToolsFolderChangesNothing) {
  run("global_install_path = 'C:\\\\Nothing'");
  // Without a Tools folder only the path line is logged.
  KillAllToolProcess(engine_.state_);
  EXPECT_THAT(install_log(), HasSubstr("strAppPath:C:\\Nothing\\Tools\\"));
}

}  // namespace
}  // namespace kntsetup::installer::test
