#include "kntbase/kntprocesstoolhelp.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/process_id.h"
#include "platform/text.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
namespace windows = platform::windows;
using knt::test::ChildProcessTest;

// A 0 leaves the name unchanged; any other number is appended as its decimal text, sign included,
// so -3 gives "Global\X-3".
TEST(MakeInstanceMutexNameTest, AppendsANonZeroNumber) {
  knt::test::ScratchMachine machine;
  EXPECT_EQ(kntsetup::MakeInstanceMutexName("Global\\X", 0), "Global\\X");
  EXPECT_EQ(kntsetup::MakeInstanceMutexName("Global\\X", 5), "Global\\X5");
  EXPECT_EQ(kntsetup::MakeInstanceMutexName("Global\\X", -3), "Global\\X-3");
}

TEST(CreateAppInstanceTest, ASecondInstanceGetsTheMutexAndRaisesTheFirstWindow) {
  knt::test::ScratchMachine machine;
  // The first call owns the mutex and returns null; it runs before any dialog window exists.
  EXPECT_EQ(kntsetup::CreateAppInstance("Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}", 7),
            nullptr);
  auto dialog = windows::create_window("CDlgInstall", "Setup");
  auto other = windows::create_window("Notepad", "");
  ASSERT_TRUE(dialog.ok() && other.ok());
  ASSERT_TRUE(windows::set_foreground(*other).ok());
  // Same name and app id: the mutex is already taken, so an instance reporting already_existed
  // comes back and the CDlgInstall window is raised over the other window.
  auto second = kntsetup::CreateAppInstance("Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}", 7);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->already_existed());
  EXPECT_EQ(windows::foreground().value_or(0), *dialog);
  // Only the app id changes, from 7 to 8, and the call returns null just as the first owner did.
  EXPECT_EQ(kntsetup::CreateAppInstance("Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}", 8),
            nullptr)
      << "another app id is another instance";
}

TEST(CreateDirectoryTreeTest, MakesMissingFoldersAndRefusesFilesInTheWay) {
  knt::test::ScratchMachine machine;
  EXPECT_TRUE(kntsetup::CreateDirectoryTree("C:\\Program Files\\Corvanta\\a\\b"));
  EXPECT_TRUE(fs::is_directory(machine.host("C:\\Program Files\\Corvanta\\a\\b")));
  // The lower-case spelling names the folders made above, so finding them in place counts as
  // success.
  EXPECT_TRUE(kntsetup::CreateDirectoryTree("c:\\program files\\corvanta")) << "already there";
  std::ofstream(machine.host("C:\\file.txt")) << "x";
  // A regular file on the chain or as the target fails, and so does a path with no drive.
  EXPECT_FALSE(kntsetup::CreateDirectoryTree("C:\\file.txt\\below"));
  EXPECT_FALSE(kntsetup::CreateDirectoryTree("C:\\file.txt"));
  EXPECT_FALSE(kntsetup::CreateDirectoryTree("relative\\path"));
}

// A folder Windows cannot hold fails, and no folder above it is made first.
TEST(CreateDirectoryTreeTest, ANameWindowsCannotHoldFailsBeforeAnythingIsMade) {
  knt::test::ScratchMachine machine;
  // The cases are a reserved device name, forbidden characters, a device name with an extension
  // used as a folder, and a device name followed by spaces before its extension; C:\Folder must
  // still be absent after each.
  for (const char* path : {"C:\\Folder\\NUL", "C:\\Folder\\Bad<Name>|x", "C:\\Folder\\con.txt\\a",
                           "C:\\Folder\\nul .txt"}) {
    EXPECT_FALSE(kntsetup::CreateDirectoryTree(path)) << path;
    EXPECT_FALSE(fs::exists(machine.host("C:\\Folder"))) << path;
  }
  // Trailing dots are accepted but dropped, so the host folder is named Dots.
  EXPECT_TRUE(kntsetup::CreateDirectoryTree("C:\\Folder\\Dots..."));
  EXPECT_TRUE(fs::is_directory(machine.host("C:\\") / "Folder" / "Dots"));
}

// Another run removes a folder of the chain (as empty) right before the next one down is made:
// the chain is made again, a bounded number of times.
TEST(CreateDirectoryTreeTest, AFolderOfTheChainRemovedMeanwhileMakesTheChainAgain) {
  knt::test::ScratchMachine machine;
  // With one removal fewer than kFolderChainAttempts the rebuild succeeds; when staging is removed
  // on every attempt the call fails and work is not left behind.
  for (const int removals : {platform::file_ops::kFolderChainAttempts - 1,
                             platform::file_ops::kFolderChainAttempts}) {
    SCOPED_TRACE(removals);
    fs::remove_all(machine.host("C:\\Shared"));
    int removed = 0;
    // The hook fires as work is about to be made and deletes its parent staging, which is still
    // empty then; it returns 0 so only that deletion disturbs the call.
    platform::file_faults::set_hook(
        [&](platform::file_faults::Operation operation, std::string_view path) -> uint32_t {
          if (operation == platform::file_faults::Operation::CreateDirectory &&
              path == "C:\\Shared\\staging\\work" && removed < removals) {
            ++removed;
            fs::remove(machine.host("C:\\Shared\\staging"));
          }
          return 0;
        });
    const bool made = kntsetup::CreateDirectoryTree("C:\\Shared\\staging\\work");
    // Clearing the hook before the checks keeps later file operations from firing it.
    platform::file_faults::set_hook({});
    EXPECT_EQ(removed, removals);
    EXPECT_EQ(made, removals < platform::file_ops::kFolderChainAttempts);
    EXPECT_EQ(fs::is_directory(machine.host("C:\\Shared\\staging\\work")), made);
  }
}

TEST(ExpandEnvStringTest, ExpandsAndReportsAResultThatDoesNotFit) {
  knt::test::ScratchMachine machine;
  std::string text = "%TMP%\\setup";
  ASSERT_TRUE(kntsetup::ExpandEnvString(text));
  EXPECT_EQ(text, *platform::env::get("TMP") + "\\setup");
  // "C:\" and "\more" add 3 + 5 characters, so the expansion is 3 + 252 + 5 = 260, which is
  // refused, and the text must stay unexpanded.
  platform::env::set("KNT_LONG", std::string(252, 'x'));  // 260 characters in all
  std::string long_text = "C:\\%KNT_LONG%\\more";
  EXPECT_FALSE(kntsetup::ExpandEnvString(long_text));
  EXPECT_EQ(long_text, "C:\\%KNT_LONG%\\more") << "left unchanged";
  platform::env::set("KNT_LONG", std::string(256, 'x'));
  // 3 + 256 = 259, accepted as shown below.
  std::string fits = "C:\\%KNT_LONG%";  // 259 characters exactly
  EXPECT_TRUE(kntsetup::ExpandEnvString(fits));
  EXPECT_EQ(fits.size(), 259u);
  platform::env::unset("KNT_LONG");
}

TEST(EnablePrivilegeTest, TrueForAKnownPrivilegeEvenWhenNotHeld) {
  // Unelevated, so SeDebugPrivilege is not held, yet the call reports true for names it can look
  // up and false for one it cannot.
  knt::test::ScratchMachine machine({{"elevated", false}});
  EXPECT_TRUE(kntsetup::EnablePrivilege("SeDebugPrivilege", true));
  EXPECT_TRUE(kntsetup::EnablePrivilege("SeShutdownPrivilege", true));
  EXPECT_FALSE(kntsetup::EnablePrivilege("SeMadeUpPrivilege", true));
}

TEST(AppendWideAsAnsiTest, ConvertsToTheMachineCodePage) {
  // Code page 936 fixes the expected bytes; ASCII passes through unchanged, and a character the
  // page cannot encode becomes '?'.
  knt::test::ScratchMachine machine({{"ansi_code_page", 936}});
  EXPECT_EQ(kntsetup::AppendWideAsAnsi("abc"), "abc");
  EXPECT_EQ(kntsetup::AppendWideAsAnsi("中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(kntsetup::AppendWideAsAnsi("a\xF0\x9F\x98\x80z"), "a?z") << "a missing character";
}

TEST_F(ChildProcessTest, TerminateProcessByPidClosesWindowsFirst) {
  // Pid 0 is refused before any process is looked up.
  EXPECT_FALSE(kntsetup::TerminateProcessByPid(0));
  // This child owns a window and exits with 42 when it closes; reading "ready" first ensures the
  // window exists before the helper looks for it.
  auto polite = start_child("window KntPolite 42", {.std_out = platform::process::Stdio::Pipe});
  ASSERT_TRUE(read_line(polite).starts_with("ready"));
  EXPECT_TRUE(kntsetup::TerminateProcessByPid(polite.pid()));
  EXPECT_EQ(polite.wait().value_or(0), 42u) << "it closed by itself and kept its own code";

  // This child has no window to close, so the helper ends it itself, with exit code 0.
  auto stubborn = start_child("sleep");
  EXPECT_TRUE(kntsetup::TerminateProcessByPid(stubborn.pid()));
  EXPECT_EQ(stubborn.wait().value_or(99), 0u) << "terminated with exit code 0";
  // A pid with no process behind it fails.
  EXPECT_FALSE(kntsetup::TerminateProcessByPid(0x7FFFFFF0));
}

TEST_F(ChildProcessTest, ProcessesAreFoundAndKilledByName) {
  kntsetup::CProcessToolHelp help;
  // Before TakeSnapshot there is nothing to search, so the lookup gives -1.
  EXPECT_EQ(help.FindProcessIdByName(child_name_), -1) << "no snapshot";
  auto first = start_child("sleep");
  auto second = start_child("sleep");
  // The snapshot is taken after both children start; the upper-case name still matches, and the
  // lower of the two pids is expected.
  help.TakeSnapshot();
  EXPECT_EQ(help.FindProcessIdByName(platform::path::ascii_upper(child_name_)),
            static_cast<int64_t>(std::min(first.pid(), second.pid())));
  EXPECT_EQ(help.FindProcessIdByName("nothing-like-it.exe"), -1);
  // A listed name with no match is skipped, the lower-case name still matches, and each child
  // killed this way exits with code 10000.
  kntsetup::KillProcessesByName({"other.exe", platform::path::ascii_lower(child_name_)});
  EXPECT_EQ(first.wait().value_or(0), 10000u);
  EXPECT_EQ(second.wait().value_or(0), 10000u);
}

TEST(NtPathToDosPathTest, MapsDevicesToDrives) {
  knt::test::ScratchMachine machine;
  kntsetup::CProcessToolHelp help;
  // A known volume maps to its drive, an unknown volume drops its device prefix, and a bare device
  // path or a path already in DOS form stays as it is; every case returns 1.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\Device\\HarddiskVolume1\\Windows\\notepad.exe", "C:\\Windows\\notepad.exe"},
      {"\\Device\\HarddiskVolume9\\Windows\\notepad.exe", "\\Windows\\notepad.exe"},
      {"\\Device\\HarddiskVolume1", "\\Device\\HarddiskVolume1"},
      {"C:\\already\\dos.exe", "C:\\already\\dos.exe"},
  };
  for (const auto& c : cases) {
    std::string path = c.in;
    EXPECT_EQ(help.NtPathToDosPath(path), 1) << c.in;
    EXPECT_EQ(path, c.out) << c.in;
  }
}

TEST_F(ChildProcessTest, RunAsDesktopUserSplitsArgumentsAndReportsTheExitCode) {
  uint32_t code = 0;
  // With wait on, a nonzero exit code makes the call return false while still storing the code; a
  // null code pointer is accepted, and a missing program fails.
  EXPECT_FALSE(kntsetup::RunAsDesktopUser(child_path_, "exit 3", true, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_TRUE(kntsetup::RunAsDesktopUser(child_path_, "exit 0", true, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(kntsetup::RunAsDesktopUser(child_path_, "exit 0", true, nullptr));
  EXPECT_FALSE(kntsetup::RunAsDesktopUser("C:\\Tools\\missing.exe", "", false, nullptr));

  // The parameters are split by the Windows rules, never by a shell: a ';' or '$(...)' stays text.
  std::filesystem::create_directories(machine_.host("C:\\Out"));
  // If the parameters went through a shell, touch would create this file; instead the child sees
  // "5;" among its arguments and exits with 5.
  const std::string marker = machine_.host("C:\\Out").string() + "/pwned";
  EXPECT_FALSE(kntsetup::RunAsDesktopUser(child_path_, "exit 5; touch " + marker, true,
                                          &code));
  EXPECT_EQ(code, 5u);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // Turning the desktop_shell setting off makes even a command that would exit 0 fail.
  machine_.set("desktop_shell", false);
  EXPECT_FALSE(kntsetup::RunAsDesktopUser(child_path_, "exit 0", false, nullptr));
}

TEST_F(ChildProcessTest, ForceForegroundWindowRaisesAndShows) {
  // The target is created hidden, so the helper must show it as well as raise it.
  auto target = windows::create_window("CDlgInstall", "Setup", false);
  auto other = windows::create_window("Other", "");
  ASSERT_TRUE(target.ok() && other.ok());
  ASSERT_TRUE(windows::set_foreground(*other).ok());
  kntsetup::ForceForegroundWindow(*target);
  EXPECT_EQ(windows::foreground().value_or(0), *target);
  auto info = windows::window_info(*target);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->visible);
  EXPECT_FALSE(info->topmost) << "made top-most and at once not again";
}

}  // namespace
