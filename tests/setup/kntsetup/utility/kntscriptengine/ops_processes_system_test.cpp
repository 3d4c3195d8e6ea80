// The system operations: version, WOW64, the program's own path and command line, environment
// expansion, the preferred program-files folder, message boxes, the log, privileges and
// shutting Windows down, run as Lua chunks against a scratch machine.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ops_test_fixture.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/privileges.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/registry.h"
#include "platform/system_info.h"

namespace kntsetup::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The test program's own name, as Lua_GetModuleFileName gives it for a program run from the host.
const std::string kFromTheHost =
    "C:\\Users\\User\\Downloads\\" +
    fs::read_symlink("/proc/self/exe").filename().string() + ".exe";

class SystemOperationTest : public OperationTest {
 protected:
  void TearDown() override {
    platform::program::set_program_path("");
    // The bitness, program path, privilege state and dialog answers are process-wide, so each
    // test's changes are undone before the next test.
    platform::registry::set_process_is_32bit(was_32bit_);
    platform::privileges::reset_for_testing();
    ::unsetenv(platform::dialogs::kAnswersVariable);
    OperationTest::TearDown();
  }
  // Captured when the fixture is constructed, before any test changes the bitness.
  bool was_32bit_ = platform::registry::process_is_32bit();
};

struct VersionCase {
  uint32_t major;
  uint32_t minor;
  const char* expected;
};

TEST_F(SystemOperationTest, TheVersionIsWhatAProgramWithoutAManifestIsTold) {
  // Only the major number is returned, and 10.0 and 6.3 both come back as 6.
  for (const VersionCase& c : {VersionCase{10, 0, "6"}, VersionCase{6, 3, "6"},
                               VersionCase{6, 1, "6"}, VersionCase{5, 1, "5"}}) {
    machine_.set("major_version", c.major);
    machine_.set("minor_version", c.minor);
    EXPECT_EQ(Run("return Lua_GetOSVersion()"), c.expected) << c.major << "." << c.minor;
  }
}

// Lua_IsWow64 is true only for a 32-bit process on a machine that has WOW64.
TEST_F(SystemOperationTest, Wow64FollowsTheProgramsBitnessAndTheMachine) {
  platform::registry::set_process_is_32bit(true);
  EXPECT_EQ(Run("return Lua_IsWow64()"), "true");
  platform::registry::set_process_is_32bit(false);
  EXPECT_EQ(Run("return Lua_IsWow64()"), "false");
  platform::registry::set_process_is_32bit(true);
  machine_.set("processor_architecture", 0);  // a 32-bit machine has no WOW64
  EXPECT_EQ(Run("return Lua_IsWow64()"), "false");
}

TEST_F(SystemOperationTest, TheModuleFileNameIsTheProgramsWindowsPath) {
  // A program started from the host runs, as the machine sees it, from the user's downloads.
  EXPECT_EQ(Run("return Lua_GetModuleFileName()"), kFromTheHost);
  const std::string name = "C:\\Users\\User\\Downloads\\Corvanta_Setup_1.0.2-29500@abc.exe";
  platform::program::set_program_path(name);
  EXPECT_EQ(Run("return Lua_GetModuleFileName()"), name);
  // The name of a module that is not loaded, and an explicit nil, both fall back to the program's
  // path.
  EXPECT_EQ(Run("return Lua_GetModuleFileName('notloaded.dll')"), name)
      << "a module that is not loaded names the program";
  EXPECT_EQ(Run("return Lua_GetModuleFileName(nil)"), name);
  // The install script's file-name markers read the title of that path.
  EXPECT_EQ(Run("return (string.match(Lua_GetModuleFileName(), '^.*_.*%-(%d+).*%..*$'))"), "29500");
}

TEST_F(SystemOperationTest, ALoadedModuleNamesItsOwnFile) {
  platform::registry::set_process_is_32bit(true);
  // A 32-bit process gets the SysWOW64 copy and a 64-bit one the system32 copy. A name given
  // without an extension gains ".dll".
  EXPECT_EQ(Run("return Lua_GetModuleFileName('KERNEL32.DLL')"),
            "C:\\Windows\\SysWOW64\\kernel32.dll");
  EXPECT_EQ(Run("return Lua_GetModuleFileName('user32')"), "C:\\Windows\\SysWOW64\\user32.dll");
  platform::registry::set_process_is_32bit(false);
  EXPECT_EQ(Run("return Lua_GetModuleFileName('shell32.dll')"),
            "C:\\Windows\\system32\\shell32.dll");

  const fs::path target = machine_.host("C:\\Test\\NativeTest.dll");
  fs::create_directories(target.parent_path());
  fs::copy_file(KNT_NATIVE_TEST_MODULE, target);
  // The global m persists between Run calls, so a later chunk can unload it.
  ASSERT_EQ(Run("m = DllManager.Load('C:\\\\Test\\\\nativetest.dll') return m ~= nil"), "true");
  // The module is loaded by a lowercase name, but the path comes back with the file's own casing.
  EXPECT_EQ(Run("return Lua_GetModuleFileName('nativetest.dll')"), "C:\\Test\\NativeTest.dll");
  EXPECT_EQ(Run("m:UnLoad() return Lua_GetModuleFileName('nativetest.dll')"), kFromTheHost)
      << "an unloaded module is no longer found";
}

TEST_F(SystemOperationTest, TheCommandLineComesBackWordByWord) {
  const auto words = platform::process::split_command_line(platform::process::current_command_line());
  ASSERT_FALSE(words.empty());
  // The Lua table is 1-based, so element 1 is words[0] and element #t is words.back().
  EXPECT_EQ(Run("return #Lua_GetCommandLineArgv()"), std::to_string(words.size()));
  EXPECT_EQ(Run("return Lua_GetCommandLineArgv()[1]"), words[0]) << "the program as written";
  EXPECT_EQ(Run("return Lua_GetCommandLineArgv()[" + std::to_string(words.size()) + "]"),
            words.back());
}

TEST_F(SystemOperationTest, ExpansionUsesTheLastArgumentAndThe260CharacterBuffer) {
  const std::string tmp = platform::env::get("TMP").value_or("?");
  ASSERT_FALSE(tmp.empty());
  // TMP must not end in a backslash, or '%TMP%\\x' would not equal tmp + "\x".
  ASSERT_NE(tmp.back(), '\\');
  struct Case {
    std::string code;
    std::string expected;
  };
  for (const Case& c : {
           // With two arguments only the last is expanded, an unknown variable stays as written,
           // and a number is converted to text. 259 characters fit the 260-character buffer with
           // its terminator; 260 do not, and the call gives an empty string.
           Case{"return Lua_ExpandEnv('%TMP%')", tmp},
           Case{"return Lua_ExpandEnv('ignored', '%TMP%\\\\x')", tmp + "\\x"},
           Case{"return Lua_ExpandEnv('%NO_SUCH_VARIABLE_X%')", "%NO_SUCH_VARIABLE_X%"},
           Case{"return Lua_ExpandEnv(42)", "42"},
           Case{"return Lua_ExpandEnv()", ""},
           Case{"return Lua_ExpandEnv(string.rep('a', 259))", std::string(259, 'a')},
           Case{"return Lua_ExpandEnv(string.rep('a', 260))", ""},
       }) {
    EXPECT_EQ(Run(c.code), c.expected) << c.code;
  }
}

TEST_F(SystemOperationTest, OneFixedDriveGivesTheProgramFilesFolder) {
  // The default machine has only the fixed C: drive, so the result is %ProgramFiles% with a
  // trailing backslash.
  const std::string expected = platform::env::expand("%ProgramFiles%\\");
  EXPECT_EQ(Run("return Lua_GetDriverInstallPath()"), expected);
  EXPECT_EQ(expected.substr(0, 3), "C:\\");
  EXPECT_EQ(expected.back(), '\\');
}

json volume(const char* letter, const char* type) {
  return json{{"letter", letter}, {"drive_type", type}};
}

TEST_F(SystemOperationTest, ALaterFixedDriveWithTheFolderIsPreferred) {
  machine_.set("volumes", json::array({volume("C", "fixed"), volume("D", "fixed"),
                                       volume("E", "removable"), volume("F", "fixed")}));
  const std::string c_folder = platform::env::expand("%ProgramFiles%\\");
  // tail is the folder path after "C:", so "F:" + tail names the same folder on another drive.
  const std::string tail = c_folder.substr(2);
  EXPECT_EQ(Run("return Lua_GetDriverInstallPath()"), c_folder) << "no candidate has the folder";

  fs::create_directories(machine_.host("E:" + tail));
  EXPECT_EQ(Run("return Lua_GetDriverInstallPath()"), c_folder) << "a removable drive is no candidate";
  fs::create_directories(machine_.host("F:" + tail));
  EXPECT_EQ(Run("return Lua_GetDriverInstallPath()"), "F:" + tail);
  fs::create_directories(machine_.host("D:" + tail));
  // Once both D: and F: have the folder, D: wins, being first in letter order.
  EXPECT_EQ(Run("return Lua_GetDriverInstallPath()"), "D:" + tail) << "letter order";
}

TEST_F(SystemOperationTest, MessageBoxesTakeTheirArgumentsByCount) {
  EXPECT_EQ(Run("return Lua_MsgBox('only text')"), "1");
  EXPECT_EQ(Run("return Lua_MsgBox('with caption', '提示')"), "1");
  EXPECT_EQ(Run("return Lua_MsgBox('three', '标题', 65585)"), "1");  // MB_OKCANCEL, default OK
  // The box with four arguments still returns 1, but its text is empty.
  EXPECT_EQ(Run("return Lua_MsgBox('four', 'caption', 1, 2)"), "1");
  const std::string log = machine_file("dialogs.log");
  EXPECT_NE(log.find("text: only text"), std::string::npos) << log;
  EXPECT_NE(log.find("caption: 提示"), std::string::npos);
  EXPECT_NE(log.find("MB_OKCANCEL MB_ICONWARNING MB_SETFOREGROUND"), std::string::npos);
  EXPECT_EQ(log.find("text: four"), std::string::npos) << "more than three: empty texts";

  const fs::path answers = machine_.root() / "answers.txt";
  // The answers file makes the box whose text is 三 answer cancel, which Lua_MsgBox returns as 2.
  std::ofstream(answers) << "三 = cancel\n";
  ::setenv(platform::dialogs::kAnswersVariable, answers.c_str(), 1);
  EXPECT_EQ(Run("return Lua_MsgBox('三', 'c', 65585)"), "2");
}

TEST_F(SystemOperationTest, LogoutWritesTheTextToTheDebuggerOutput) {
  // Lua_Logout returns no values.
  EXPECT_EQ(Run("return select('#', Lua_Logout('安装 step 3'))"), "0");
  EXPECT_NE(machine_file("debug.log").find("安装 step 3"), std::string::npos);
}

TEST_F(SystemOperationTest, PrivilegesAreTakenFromTheLastTwoArguments) {
  EXPECT_EQ(Run("return Lua_EnablePrivilege('SeDebugPrivilege', true)"), "true");
  EXPECT_TRUE(platform::privileges::enabled("SeDebugPrivilege"));
  // With three arguments the first is ignored; the name and the flag come from the last two.
  EXPECT_EQ(Run("return Lua_EnablePrivilege('ignored', 'SeDebugPrivilege', false)"), "true");
  EXPECT_FALSE(platform::privileges::enabled("SeDebugPrivilege"));
  EXPECT_EQ(Run("return Lua_EnablePrivilege('SeNoSuchPrivilege', true)"), "false");
  EXPECT_EQ(Run("return Lua_EnablePrivilege(true)"), "false") << "no name";
}

TEST_F(SystemOperationTest, ExitWindowsIsRecordedWithTheShutdownPrivilegeEnabled) {
  // Lua_ExitWindows records flag 2 as kEwxReboot and passes the reason through unchanged. It
  // enables the shutdown privilege before making the request.
  EXPECT_EQ(Run("return Lua_ExitWindows(2, 0x80020003)"), "true");
  EXPECT_TRUE(platform::privileges::enabled("SeShutdownPrivilege"));
  auto requests = platform::system_info::shutdown_requests();
  ASSERT_TRUE(requests.ok());
  ASSERT_EQ(requests->size(), 1u);
  EXPECT_EQ((*requests)[0].flags, platform::system_info::kEwxReboot);
  EXPECT_EQ((*requests)[0].reason, 0x80020003u);
}

}  // namespace
}  // namespace kntsetup::test
