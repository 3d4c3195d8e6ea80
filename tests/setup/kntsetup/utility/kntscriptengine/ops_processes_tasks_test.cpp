// Finding and ending processes from scripts: by program file name (longer than the 15 characters
// a Linux process name keeps), by id, by window class, and the shell's tray window.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ops_test_fixture.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_id.h"

namespace kntsetup::test {
namespace {

using platform::process::Child;

class TaskOperationTest : public OperationTest {
 protected:

  // A child that opens a window of `window_class` and ends with `code` when asked to close; it
  // has said "ready" when this returns.
  Child start_window_child(const std::string& window_class, int code) {
    // The output is piped so that read_line can wait for the child's "ready" line, which it prints
    // once its window exists; without that wait, a script could look for the window before it is
    // there.
    Child child = start_child("window " + window_class + " " + std::to_string(code), true);
    // rfind with position 0 tests only whether the line starts with "ready": "ready 12" passes,
    // while "not ready" gives npos and fails.
    EXPECT_EQ(read_line(child).rfind("ready", 0), 0u);
    return child;
  }
};

// With no copy of the child started yet, the name matches no process, and the lookup gives -1.
TEST_F(TaskOperationTest, ProcessIdsOfEveryCopyByTheirFullName) {
  EXPECT_EQ(Run("return Lua_GetProcessId('" + child_name_ + "')"), "-1");
  Child first = start_child("sleep");
  Child second = start_child("sleep");
  // Lua_GetProcessId gives one value per matching process, and the table constructor collects them
  // all; the name is upper-cased here, so the match must ignore ASCII case.
  const std::string all =
      "local t = {Lua_GetProcessId('" + platform::path::ascii_upper(child_name_) + "')} "
      "table.sort(t) return table.concat(t, ' ')";
  std::vector<std::string> expected = {std::to_string(first.pid()), std::to_string(second.pid())};
  // The ids are sorted as numbers, as table.sort does in the script; sorting them as text would
  // put "100" before "99".
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return std::stoul(a) < std::stoul(b); });
  EXPECT_EQ(Run(all), expected[0] + " " + expected[1]);
  // With two arguments only the last one is the name, and the single value expected is the lower
  // of the two ids.
  EXPECT_EQ(Run("return Lua_GetProcessId('ignored', '" + child_name_ + "')"),
            std::to_string(std::min(first.pid(), second.pid())))
      << "the last argument is the name";
  EXPECT_EQ(Run("return Lua_GetProcessId('" + child_name_.substr(0, 15) + "')"), "-1")
      << "the whole name, not the 15 characters a Linux process name keeps";
}

TEST_F(TaskOperationTest, KillAllEndsEveryCopy) {
  Child first = start_child("sleep");
  Child second = start_child("sleep");
  EXPECT_EQ(Run("return Lua_KillAllTaskByName('" + child_name_ + "')"), "true");
  // Each wait must succeed within 30 seconds, which shows both copies were ended by the one call.
  EXPECT_TRUE(first.wait(std::chrono::seconds(30)).ok());
  EXPECT_TRUE(second.wait(std::chrono::seconds(30)).ok());
  // The second call finds nothing to end and gives false, and the failed lookup is written to the
  // machine's debug.log.
  EXPECT_EQ(Run("return Lua_KillAllTaskByName('" + child_name_ + "')"), "false")
      << "none runs any more";
  EXPECT_NE(machine_file("debug.log").find("Failed to resolve PID, returning FALSE"),
            std::string::npos);
}

// A host process that runs the same program file outside the machine is not the machine's: the
// scripts neither find nor end it.
TEST_F(TaskOperationTest, AHostProcessOfTheSameNameIsNeitherFoundNorEnded) {
  // A sibling of the machine root, e.g. root /tmp/m1 gives /tmp/m1-host, so it lies outside the
  // machine yet next to it.
  const std::filesystem::path outside =
      machine_.root().parent_path() / (machine_.root().filename().string() + "-host");
  const std::filesystem::path image = outside / child_name_;
  std::filesystem::create_directories(outside);
  std::filesystem::copy_file(machine_.host(child_path_), image);
  std::string program = image.string();
  std::string mode = "sleep";
  std::string path = "PATH=/usr/bin:/bin";
  // posix_spawn takes null-terminated arrays of mutable char pointers; the strings own that
  // storage and must outlive the call.
  char* argv[] = {program.data(), mode.data(), nullptr};
  char* envp[] = {path.data(), nullptr};
  pid_t host = 0;
  // The copy is started directly rather than through start_child, so its image path is not under
  // the machine root.
  ASSERT_EQ(::posix_spawn(&host, program.c_str(), nullptr, nullptr, argv, envp), 0);
  const auto pid = static_cast<platform::process::Pid>(host);

  EXPECT_EQ(Run("return Lua_GetProcessId('" + child_name_ + "')"), "-1");
  EXPECT_EQ(Run("return Lua_KillAllTaskByName('" + child_name_ + "')"), "false");
  // Unlike Lua_KillAllTaskByName, Lua_TaskKill gives true when nothing of that name runs.
  EXPECT_EQ(Run("return Lua_TaskKill('" + child_name_ + "')"), "true") << "nothing of it runs";
  // After all three calls the host process still runs.
  EXPECT_TRUE(platform::process::is_running(pid));

  ::kill(host, SIGKILL);
  // The process is killed and reaped so no zombie is left, and the error_code form of remove_all
  // keeps the cleanup from throwing.
  int status = 0;
  ::waitpid(host, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(outside, ec);
}

TEST_F(TaskOperationTest, KillAllTakesANumberAsAnId) {
  Child child = start_child("sleep");
  Child other = start_child("sleep");
  // A number argument is taken as a process id, so only that one child ends.
  EXPECT_EQ(Run("return Lua_KillAllTaskByName(" + std::to_string(child.pid()) + ")"), "true");
  EXPECT_TRUE(child.wait(std::chrono::seconds(30)).ok());
  EXPECT_TRUE(platform::process::is_running(other.pid())) << "only that one";
}

TEST_F(TaskOperationTest, TaskKillTakesNumericTextAsAnIdAndAMissingProcessAsDone) {
  Child child = start_child("sleep");
  // Numeric text in quotes is also taken as an id.
  EXPECT_EQ(Run("return Lua_TaskKill('" + std::to_string(child.pid()) + "')"), "true");
  EXPECT_TRUE(child.wait(std::chrono::seconds(30)).ok()) << "the text was taken as the id";
  EXPECT_EQ(Run("return Lua_TaskKill('no-such-program.exe')"), "true");
  EXPECT_EQ(Run("return Lua_TaskKill(0)"), "false") << "id 0 is refused";
}

TEST_F(TaskOperationTest, TaskKillByNameClosesTheWindowFirst) {
  // The child ends with 7 only when its window receives the close request, so exit code 7 shows
  // the window was closed rather than the process terminated.
  Child child = start_window_child("CorvantaMainWnd", 7);
  EXPECT_EQ(Run("return Lua_TaskKill('" + child_name_ + "')"), "true");
  auto code = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 7u) << "it closed on the window's close message, with its own code";
}

TEST_F(TaskOperationTest, TaskKillPostsToTheWindowClass) {
  Child child = start_window_child("CorvantaTrayWnd", 5);
  // No process of that name: only the window is asked to close, and that counts as done.
  EXPECT_EQ(Run("return Lua_TaskKill('not-running.exe', 'CorvantaTrayWnd')"), "true");
  auto code = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 5u);

  Child other = start_window_child("CorvantaOtherWnd", 6);
  // WM_CLOSE (16) given as arguments 3 to 5.
  EXPECT_EQ(Run("return Lua_TaskKill('not-running.exe', 'CorvantaOtherWnd', 16, 0, 0)"), "true");
  code = other.wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 6u);
}

TEST_F(TaskOperationTest, TheShellTrayProcessIsTerminatedWithCodeZero) {
  EXPECT_EQ(Run("return Lua_KillExplorerByShellTray()"), "false") << "no tray window";
  Child child = start_window_child("Shell_TrayWnd", 9);
  EXPECT_EQ(Run("return Lua_KillExplorerByShellTray()"), "true");
  auto code = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.ok());
  // The child would have ended with 9 on a close, so 0 shows the process was terminated.
  EXPECT_EQ(*code, 0u) << "terminated, not closed";
}

TEST_F(TaskOperationTest, TheImagePathOfAProcessHasItsDriveLetter) {
  Child child = start_child("sleep");
  EXPECT_EQ(Run("return Lua_GetImagePathByPid(" + std::to_string(child.pid()) + ")"), child_path_);
  EXPECT_EQ(Run("return Lua_GetImagePathByPid('x', " + std::to_string(child.pid()) + ")"),
            child_path_)
      << "the last argument is the id";
  // select('#', ...) counts the values returned; id 0 returns none at all, not even nil.
  EXPECT_EQ(Run("return select('#', Lua_GetImagePathByPid(0))"), "0");
  // The test program itself lies outside the machine: no drive path, no value.
  EXPECT_EQ(Run("return select('#', Lua_GetImagePathByPid(" +
                std::to_string(platform::current_process_id()) + "))"),
            "0");
}

}  // namespace
}  // namespace kntsetup::test
