/*
 * Drives RunInstaller through the silent install on a scratch machine, using an install script of
 * the test's own whose events note their order in the Lua global events. Each test registers the
 * WebView2 runtime or leaves it out, plans the helper's output and exit code, and runs the
 * installer with the silent switch and a listener window's handle. It then reads back the events
 * text, the recorded starts of other programs, the listener's messages, the logs and the pending
 * delete-at-reboot list. Two tests call ScheduleLogDeletion directly to show that the log's delete
 * is recorded once, even when two runs end together under the list's lock.
 */
#include "silent_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "installer_test.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/pending_renames.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/windows.h"
#include "script_globals.h"
#include "support/fake_clock.h"
#include "support/lock_waits.h"

namespace kntsetup::installer::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace windows = platform::windows;

// An install script of the test's own: its events note themselves (and the state the silent run
// hands them) in the global `events`.
constexpr const char* kInstallScript = R"(
is_upgrade = false
global_ss_install = false
global_ss_run = false
events = ""
local function note(text) events = events .. text .. ";" end
function KNTSE_BeforeInit()
  note("BeforeInit")
  global_install_path = "C:\\Corvanta"
  global_ss_run = true
end
function KNTSE_BeforeInstall() note("BeforeInstall:" .. tostring(InstallPath)) end
function KNTSE_OnInstall() note("OnInstall") end
function KNTSE_BeforeComplete() note("BeforeComplete:" .. tostring(global_ss_run)) end
function KNTSE_AfterComplete() note("AfterComplete") end
)";

class SilentRunTest : public MachineTest {
 protected:
  void SetUp() override {
    // GLOBAL_VAR is the program's real compiled resource, so the app id, union id and version the
    // run uses are its values. Only the install script is the test's own.
    const std::string global_var = program_resource("GLOBAL_VAR.LUAC");
    ASSERT_FALSE(global_var.empty());
    use_programs({{"LUA", "GLOBAL_VAR.LUAC", global_var}, {"LUA", "INSTSCRIPT.LUAC", kInstallScript}});
    place_corvanta("C:\\Corvanta");  // what the payload puts there
    // The listener is a real window. Its handle goes on the command line after /InstallListenWnd,
    // and install_ok_sent later reads the window's messages.
    auto window = windows::create_window("InstallListener", "listener");
    ASSERT_TRUE(window);
    listener_ = *window;
  }

  int run(const std::string& arguments) {
    return RunInstaller(engine_, "\"C:\\Users\\User\\Downloads\\Setup.exe\" " + arguments);
  }
  int run_silent() {
    // The switch value must be exactly true; startup_test shows that True picks the window run.
    return run("/InstallSlience true /InstallListenWnd " + std::to_string(listener_));
  }
  std::string events() { return GlobalText(engine_.state_, "events"); }
  // Counts as sent only for a WM_INSTALL_OK with wparam and lparam both zero. A failed read of the
  // messages counts as not sent.
  bool install_ok_sent() {
    auto taken = windows::take_messages(listener_);
    if (!taken) return false;
    for (const auto& message : *taken) {
      if (message.message == WM_INSTALL_OK && message.wparam == 0 && message.lparam == 0) return true;
    }
    return false;
  }

  KNTScriptEngine engine_;
  windows::Hwnd listener_ = 0;
  knt::test::ScopedFakeClock clock_;
};

TEST_F(SilentRunTest, ASuccessfulInstallRunsEveryEventTheHelperAndTheShortcut) {
  register_runtime(platform::registry::Root::CurrentUser, "130.0.2849.80");
  plan_helper({{"stdout", "S\t2\t100\n"}, {"exit_code", 0}});
  EXPECT_EQ(run_silent(), 0);
  EXPECT_EQ(events(),
            "BeforeInit;BeforeInstall:C:\\Corvanta;OnInstall;BeforeComplete:true;AfterComplete;");
  EXPECT_TRUE(GlobalFlag(engine_.state_, "global_ss_install"));
  // A registered runtime of 130.0.2849.80 is above the minimum, so the bootstrapper is never
  // started.
  EXPECT_EQ(calls("MicrosoftEdgeWebview2Setup.exe").size(), 0u);
  const auto helper = calls("corvanta_helper.exe", "start");
  ASSERT_EQ(helper.size(), 1u);
  // These values are GLOBAL_VAR's union id, app id and version, the same ones ScriptsTest reads
  // from the script.
  EXPECT_EQ(helper[0].arguments, nlohmann::json({"--tool-id", "codex", "--union-id", "29500",
                                                 "--app-id", "50", "--version", "1.0.0.36"}));
  EXPECT_EQ(calls("Corvanta.exe", "backup-ai-tool-configs").size(), 1u);
  EXPECT_EQ(calls("Corvanta.exe", "setup-ai-tool-shortcut").size(), 1u);
  EXPECT_TRUE(install_ok_sent());
  const std::string debug = debug_log();
  EXPECT_THAT(debug, HasSubstr("global_ss_install==true ~!"));
  EXPECT_THAT(debug, HasSubstr("start ss install!"));
  EXPECT_THAT(debug,
              HasSubstr("[InstallFlow] WebView2 prerequisite is ready; starting client installation."));
  // The run asks Windows to delete its Install.log at reboot, and that entry comes last in the
  // pending list.
  auto pending = platform::pending_renames::pending();
  ASSERT_TRUE(pending);
  ASSERT_FALSE(pending->empty());
  EXPECT_EQ(pending->back().source, platform::temp_path() + "Install.log");
}

// The folder the script names is handed to the install as Windows reads it: the script's
// events and everything they write name the folder that is made.
TEST_F(SilentRunTest, TheInstallFolderIsTheFolderWindowsReadsInTheScriptsText) {
  std::string script = kInstallScript;
  const std::string named = "global_install_path = \"C:\\\\Corvanta\"";
  ASSERT_NE(script.find(named), std::string::npos);
  // The folder's parts end in dots and spaces: "Dots. ." and "In. ". The expected folder
  // C:\Dots\In shows each trailing dot and space dropped, as Windows drops them.
  script.replace(script.find(named), named.size(), "global_install_path = \"C:\\\\Dots. .\\\\In. \"");
  use_programs({{"LUA", "GLOBAL_VAR.LUAC", program_resource("GLOBAL_VAR.LUAC")},
                {"LUA", "INSTSCRIPT.LUAC", script}});
  register_runtime(platform::registry::Root::CurrentUser, "130.0.2849.80");
  plan_helper({{"stdout", "S\t2\t100\n"}, {"exit_code", 0}});
  EXPECT_EQ(run_silent(), 0);
  EXPECT_THAT(events(), HasSubstr("BeforeInstall:C:\\Dots\\In;"));
  // InstallPath, the global that BeforeInstall prints, holds the trimmed folder as well.
  EXPECT_EQ(GlobalText(engine_.state_, "InstallPath"), "C:\\Dots\\In");
  EXPECT_THAT(install_log(), HasSubstr("silent install into C:\\Dots\\In\n"));
}

TEST_F(SilentRunTest, AFailedHelperStillCompletesTheEventsAndExitsWithOne) {
  register_runtime(platform::registry::Root::CurrentUser, "130.0.2849.80");
  plan_helper({{"exit_code", 5}});
  // The helper's exit code 5 becomes the run's exit code 1, yet every event still fires.
  EXPECT_EQ(run_silent(), 1);
  // BeforeComplete:false shows that global_ss_run, which BeforeInit set to true, is false by the
  // time a failed helper's run completes.
  EXPECT_EQ(events(),
            "BeforeInit;BeforeInstall:C:\\Corvanta;OnInstall;BeforeComplete:false;AfterComplete;");
  EXPECT_TRUE(calls("Corvanta.exe", "setup-ai-tool-shortcut").empty());
  EXPECT_FALSE(install_ok_sent());
  EXPECT_THAT(install_log(), HasSubstr("AI-tool helper result 5: the install failed"));
}

TEST_F(SilentRunTest, AMissingRuntimeIsInstalledFirst) {
  // With no runtime registered, the run first starts the bootstrapper's install once and then goes
  // on to end with 0.
  plan_helper({{"exit_code", 0}});
  EXPECT_EQ(run_silent(), 0);
  EXPECT_EQ(calls("MicrosoftEdgeWebview2Setup.exe", "install").size(), 1u);
  EXPECT_TRUE(install_ok_sent());
}

TEST_F(SilentRunTest, AFailedPrerequisiteEndsWithOneBeforeAnyInstallEvent) {
  // An empty version in the bootstrapper's plan leaves no runtime registered after it runs. The
  // run stops after BeforeInit, so no later event fires and the helper is never started.
  set_standin("webview2_bootstrapper", {{"version", ""}});
  EXPECT_EQ(run_silent(), 1);
  EXPECT_EQ(events(), "BeforeInit;");
  EXPECT_THAT(debug_log(),
              HasSubstr("[InstallFlow] WebView2 prerequisite failed: result=4, detailCode=1168."));
  EXPECT_TRUE(calls("corvanta_helper.exe").empty());
  EXPECT_FALSE(install_ok_sent());
  auto pending = platform::pending_renames::pending();
  ASSERT_TRUE(pending);
  // The failed run still schedules its log's delete, and that is the only entry.
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().source, platform::temp_path() + "Install.log");
}

// Windows keeps every delete-at-reboot it is asked for, so each run would add one more delete
// of the same log: a run adds it only when none waits yet, and leaves others' entries alone.
TEST_F(SilentRunTest, RunsOneAfterAnotherLeaveOneDeletionOfTheLog) {
  set_standin("webview2_bootstrapper", {{"version", ""}});
  // Another program's entry, which the runs must keep and leave first.
  ASSERT_TRUE(platform::pending_renames::delete_at_reboot("C:\\Other\\left.txt"));
  EXPECT_EQ(run_silent(), 1);
  KNTScriptEngine second_engine;
  // A second run on a new engine, without a listener, fails at the same prerequisite and must not
  // add a second delete.
  EXPECT_EQ(RunInstaller(second_engine, "\"C:\\Users\\User\\Downloads\\Setup.exe\" /InstallSlience true"),
            1);
  // The same log named in other letter case counts as the same file, so this call adds nothing
  // either.
  ScheduleLogDeletion(platform::temp_path() + "INSTALL.LOG");
  auto pending = platform::pending_renames::pending();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ(pending->front().source, "C:\\Other\\left.txt");
  EXPECT_EQ(pending->back().source, platform::temp_path() + "Install.log");
  // An empty destination marks the entry as a delete rather than a rename.
  EXPECT_TRUE(pending->back().destination.empty());
}

// Two runs that end at once: the second looks for the log's delete and records it in one step
// under the list's lock, so it finds the delete the first recorded while it waited, and the list
// holds one.
TEST_F(SilentRunTest, TwoRunsEndingAtOnceLeaveOneDeletionOfTheLog) {
  const std::filesystem::path lock = machine_.root() / "locks" / "pending_renames.lock";
  std::filesystem::create_directories(lock.parent_path());
  // Holding the list's lock file makes ScheduleLogDeletion wait, as a second run would while the
  // first is still recording.
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The counting clock lets the test see the thread sleeping between lock attempts.
  auto clock = std::make_shared<knt::test::CountingClock>();
  auto previous = platform::set_clock(clock);
  const std::string log = platform::temp_path() + "Install.log";
  std::atomic<bool> done{false};
  std::thread second([&] {
    ScheduleLogDeletion(log);
    done = true;
  });
  // Waits until the thread is sleeping, is blocked in flock, or has already finished, so that the
  // entry below is written while it waits.
  EXPECT_TRUE(knt::test::eventually(
      [&] { return clock->sleeps() > 0 || knt::test::blocked_in_flock(lock) || done; }));
  // The first run records its delete meanwhile, holding the lock.
  const platform::registry::KeyPath session{
      .root = platform::registry::Root::LocalMachine,
      .subkey = platform::pending_renames::kSessionManagerKey};
  ASSERT_TRUE(platform::registry::create_key(session, platform::registry::View::Native64));
  const std::u16string items =
      platform::text::utf8_to_utf16("\\??\\" + log) + std::u16string(3, u'\0');
  ASSERT_TRUE(platform::registry::set_value(
      session, platform::pending_renames::kValueName,
      {.type = platform::registry::Type::MultiSz, .data = platform::text::utf16_to_le_bytes(items)},
      platform::registry::View::Native64));
  ::close(held);
  // Closing the descriptor just above released the flock. The thread then takes the lock, finds
  // the entry written meanwhile, and adds none.
  second.join();
  platform::set_clock(previous);
  auto pending = platform::pending_renames::pending();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().source, log);
}

// A script error during the silent install shows the fatal box (answered without a window) and
// ends the run with 2, not with the 0 of a success.
TEST_F(SilentRunTest, AFatalScriptErrorEndsWithTwo) {
  register_runtime(platform::registry::Root::CurrentUser, "130.0.2849.80");
  use_programs({{"LUA", "GLOBAL_VAR.LUAC", program_resource("GLOBAL_VAR.LUAC")},
                {"LUA", "INSTSCRIPT.LUAC",
                 std::string(kInstallScript) + "function KNTSE_OnInstall() error('no payload') end"}});
  // The fatal box ends the process, so EXPECT_EXIT runs the installer in a child and checks that
  // it exits with kSilentInstallFailed.
  EXPECT_EXIT(run_silent(), ::testing::ExitedWithCode(kSilentInstallFailed), "");
  // The box is answered without a window, and its text lands in dialogs.log on the scratch
  // machine.
  EXPECT_THAT(file_bytes(machine_.root() / "dialogs.log"), HasSubstr("no payload"));
  // OnInstall fails before the helper would be started.
  EXPECT_TRUE(calls("corvanta_helper.exe").empty());
}

TEST_F(SilentRunTest, WithoutAListenerNothingIsSent) {
  register_runtime(platform::registry::Root::CurrentUser, "130.0.2849.80");
  // The value none reads as handle 0, so there is no listener to post to.
  EXPECT_EQ(run("/InstallSlience true /InstallListenWnd none"), 0);
  EXPECT_FALSE(install_ok_sent());
  EXPECT_THAT(install_log(), Not(HasSubstr("WM_INSTALL_OK")));
}

TEST_F(SilentRunTest, TheScriptsOwnRequestTakesTheSilentRunToo) {
  register_runtime(platform::registry::Root::CurrentUser, "130.0.2849.80");
  use_programs({{"LUA", "GLOBAL_VAR.LUAC", program_resource("GLOBAL_VAR.LUAC")},
                {"LUA", "INSTSCRIPT.LUAC", std::string(kInstallScript) + "global_ss_install = true"}});
  // With no switch at all, the global_ss_install = true that the script sets chooses the silent
  // run, which GLOBAL_VAR allows.
  EXPECT_EQ(run(""), 0);
  EXPECT_THAT(events(), HasSubstr("AfterComplete;"));
}

}  // namespace
}  // namespace kntsetup::installer::test
