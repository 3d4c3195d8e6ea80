// Starting programs from scripts: Lua_Exec (shell verbs, waiting hidden, the desktop user),
// Lua_ExplorerExec and Lua_ShellExec, with the child program of the process tests and the netsh
// stand-in as the programs started.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>

#include "kntscriptengine/operation_limits.h"
#include "ops_test_fixture.h"
#include "platform/firewall.h"
#include "platform/process.h"
#include "platform/shell_execute.h"
#include "platform/system_programs.h"

namespace kntsetup::test {
namespace {

namespace fw = platform::firewall;
using std::chrono::milliseconds;

class ExecOperationTest : public OperationTest {
 protected:
  void TearDown() override {
    // The limits are a shared global returned by reference. Resetting them here keeps a shortened
    // exec_wait from leaking into later tests.
    script::operation_wait_limits() = script::OperationWaitLimits{};
    OperationTest::TearDown();
  }

  // The shell requests the machine recorded, newest last.
  std::vector<platform::shell::RecordedRequest> shell_requests() {
    // If the shell's record cannot be read, the failure is flagged and an empty list comes back,
    // so callers' size checks fail instead of dereferencing an error.
    auto requests = platform::shell::recorded_requests();
    EXPECT_TRUE(requests.ok());
    return requests.ok() ? *requests : std::vector<platform::shell::RecordedRequest>{};
  }

  // Waits (generously) until no child runs any more.
  bool children_gone() {
    // 600 polls of 50 ms give children up to 30 seconds to exit.
    for (int i = 0; i < 600; ++i) {
      if (platform::process::find_by_name(child_name_).empty()) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }
};

// The install script's firewall commands, through Lua_Exec with wait: netsh receives its
// argument vector split by the Windows rules (quoted names and paths with spaces) and keeps the
// rule in the machine's firewall table.
TEST_F(ExecOperationTest, NetshRunsHiddenWithItsArgumentsAndTheRuleLands) {
  machine_.set("standins_dir", KNT_STANDINS_BUILD_DIR);
  ASSERT_TRUE(platform::install_system_programs(machine_.machine()).ok());
  const std::string program = "C:\\Program Files (x86)\\Corvanta\\Corvanta.exe";
  // The command holds a quoted rule name with a space and a quoted path with spaces and
  // parentheses. This checks that netsh receives them each as one argument.
  const std::string command = "advfirewall firewall add rule name=\"Corvanta Rule\" dir=in program=\"" +
                              program + "\" action=allow protocol=TCP profile=public,private";
  EXPECT_EQ(Run("return Lua_Exec('%windir%\\\\system32\\\\netsh.exe', nil, " + lua_quote(command) +
                ", true)"),
            "true");
  auto rules = fw::rules({.name = "Corvanta Rule"});
  ASSERT_TRUE(rules.ok());
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].program, program);
  EXPECT_EQ((*rules)[0].protocol, "TCP");
  // The profiles written as public,private are stored as "Private,Public".
  EXPECT_EQ((*rules)[0].profiles, "Private,Public");

  const auto requests = shell_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().verb, "");
  EXPECT_EQ(requests.back().show_command, 0) << "hidden";
  // The directory is the program's own folder, with %windir% already expanded.
  EXPECT_EQ(requests.back().directory, "C:\\Windows\\system32");
  EXPECT_EQ(requests.back().parameters, command);

  // netsh refusing a command still counts: the program was started and ended.
  EXPECT_EQ(Run("return Lua_Exec('%windir%\\\\system32\\\\netsh.exe', nil, 'no such command', true)"),
            "true");
  // The refused command added no second rule.
  EXPECT_EQ(fw::rules({.name = "Corvanta Rule"})->size(), 1u);
}

TEST_F(ExecOperationTest, WaitingEndsAtTheBoundAndReportsFailure) {
  // The child told to 'sleep' outlives 300 ms, so the wait gives up and Lua_Exec returns false.
  // The child is not killed.
  script::operation_wait_limits().exec_wait = milliseconds(300);
  EXPECT_EQ(Run("return Lua_Exec(" + lua_quote(child_path_) + ", nil, 'sleep', true)"), "false");
  EXPECT_EQ(platform::process::find_by_name(child_name_).size(), 1u) << "left running";
  // The limits are restored before the next run, so the 'exit 3' child is waited for under the
  // default bound.
  script::operation_wait_limits() = script::OperationWaitLimits{};
  EXPECT_EQ(Run("return Lua_Exec(" + lua_quote(child_path_) + ", nil, 'exit 3', true)"), "true")
      << "the exit code is not looked at";
}

struct VerbCase {
  const char* code;
  const char* expected;
  // Compared as a prefix of the recorded outcome.
  const char* outcome;  // the recorded outcome of the last request, "" when none is made
};

TEST_F(ExecOperationTest, VerbsMissingFilesAndUrls) {
  write_file("C:\\Docs\\readme.txt", "text");
  const std::string child = lua_quote(child_path_);
  for (const VerbCase& c : {
           VerbCase{"return Lua_Exec('C:\\\\Missing\\\\app.exe', 'open')", "false", ""},
           VerbCase{"return Lua_Exec('C:\\\\Missing\\\\app.exe', 'taskbarunpin')", "true", ""},
           VerbCase{"return Lua_Exec('C:\\\\Missing\\\\app.exe', 'STARTUNPIN')", "true", ""},
           VerbCase{"return Lua_Exec('C:\\\\Missing\\\\app.exe', 'Taskbarpin')", "false", ""},
           VerbCase{"return Lua_Exec('C:\\\\Docs\\\\readme.txt', 'Taskbarpin')", "true",
                    "pinned to the taskbar"},
           VerbCase{"return Lua_Exec('C:\\\\Docs\\\\readme.txt', 'edit')", "false", "failed"},
           VerbCase{"return Lua_Exec('C:\\\\Docs\\\\readme.txt', 'open')", "true",
                    "opened with its associated program"},
           VerbCase{"return Lua_Exec('https://corvanta.test/welcome', nil, 'ignored')", "true",
                    "url recorded"},
           // A URL has no pin verb; the pin verbs count as done all the same.
           VerbCase{"return Lua_Exec('https://corvanta.test/', 'Startpin')", "true", "failed"},
       }) {
    // Counting requests before and after each case shows whether that case reached the shell at
    // all.
    const size_t before = shell_requests().size();
    EXPECT_EQ(Run(c.code), c.expected) << c.code;
    const auto after = shell_requests();
    if (*c.outcome == '\0') {
      EXPECT_EQ(after.size(), before) << c.code << ": nothing reaches the shell";
    } else {
      ASSERT_EQ(after.size(), before + 1) << c.code;
      // rfind(prefix, 0) == 0 is a starts-with test.
      EXPECT_EQ(after.back().outcome.rfind(c.outcome, 0), 0u) << c.code << ": " << after.back().outcome;
    }
  }
  const auto requests = shell_requests();
  // back() is the request made by the last table case, the URL with the Startpin verb.
  EXPECT_EQ(requests.back().parameters, "") << "a URL is used without parameters";
  EXPECT_EQ(requests.back().show_command, 1) << "SW_SHOWNORMAL";
}

TEST_F(ExecOperationTest, AProgramStartsInItsOwnFolderWithTheExpandedPath) {
  ::setenv("KNT_TOOLS_DIR", "C:\\Tools", 1);
  EXPECT_EQ(Run("return Lua_Exec('%KNT_TOOLS_DIR%\\\\" + child_name_ + "', 'open', 'exit 0')"),
            "true");
  ::unsetenv("KNT_TOOLS_DIR");
  const auto requests = shell_requests();
  ASSERT_FALSE(requests.empty());
  // The expanded path must equal child_path_, and the start folder must be the file's own folder,
  // C:\Tools.
  EXPECT_EQ(requests.back().file, child_path_);
  EXPECT_EQ(requests.back().directory, "C:\\Tools");
  EXPECT_EQ(requests.back().outcome.rfind("started pid", 0), 0u);
  // Waiting for the child to exit keeps later tests' process counts free of it.
  EXPECT_TRUE(children_gone());
}

TEST_F(ExecOperationTest, TheDesktopUserNeedsADesktopShell) {
  const std::string child = lua_quote(child_path_);
  // The fifth argument asks Lua_Exec to start the program as the desktop user. With desktop_shell
  // off, both this form and Lua_ExplorerExec fail.
  EXPECT_EQ(Run("return Lua_Exec(" + child + ", 'open', 'exit 0', false, true)"), "true");
  EXPECT_EQ(Run("return Lua_ExplorerExec(" + child + ", 'exit 0')"), "true");
  EXPECT_EQ(Run("return Lua_ExplorerExec('C:\\\\Missing\\\\app.exe', '')"), "false");
  EXPECT_TRUE(children_gone());
  machine_.set("desktop_shell", false);
  EXPECT_EQ(Run("return Lua_Exec(" + child + ", 'open', 'exit 0', false, true)"), "false");
  EXPECT_EQ(Run("return Lua_ExplorerExec(" + child + ", 'exit 0')"), "false");
}

TEST_F(ExecOperationTest, ShellExecOpensHiddenWithoutWaiting) {
  // The 'sleep' child is still running when the call returns, which shows Lua_ShellExec does not
  // wait.
  EXPECT_EQ(Run("return Lua_ShellExec(" + lua_quote(child_path_) + ", 'sleep')"), "true");
  auto requests = shell_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().verb, "open");
  EXPECT_EQ(requests.back().show_command, 0);
  EXPECT_EQ(requests.back().directory, "");
  EXPECT_EQ(platform::process::find_by_name(child_name_).size(), 1u) << "still running";
  EXPECT_EQ(Run("return Lua_ShellExec('C:\\\\Missing\\\\app.exe', '')"), "false");
}

}  // namespace
}  // namespace kntsetup::test
