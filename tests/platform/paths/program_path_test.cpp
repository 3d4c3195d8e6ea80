// GetModuleFileNameW for the running program and GetModuleHandleW + GetModuleFileNameW for a
// loaded module: Windows paths of the machine.
#include "platform/program_path.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/native_modules.h"
#include "platform/registry.h"
#include "support/scratch_machine.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class ProgramPathTest : public ::testing::Test {
 protected:
  // Both the set path and the 32-bit flag are process-wide, so they are cleared and restored here;
  // otherwise they would carry into the next test.
  void TearDown() override {
    program::set_program_path("");
    registry::set_process_is_32bit(was_32bit_);
  }
  // The user name configured here appears in the default program path under that user's Downloads
  // folder.
  knt::test::ScratchMachine machine_{{{"user_name", "Ada"}}};
  // This is read when the fixture is built, before any test changes the flag, so TearDown can put
  // back the value that was there.
  bool was_32bit_ = registry::process_is_32bit();
};

TEST_F(ProgramPathTest, AProgramFromTheHostRunsFromTheUsersDownloads) {
  // With no path set, program_path is the host executable's file name plus ".exe" under the user's
  // Downloads.
  const std::string own = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(program::program_path(), "C:\\Users\\Ada\\Downloads\\" + own + ".exe");
}

TEST_F(ProgramPathTest, ASetPathWinsUntilItIsCleared) {
  program::set_program_path("D:\\Setup\\Corvanta_Setup-29500.exe");
  EXPECT_EQ(program::program_path(), "D:\\Setup\\Corvanta_Setup-29500.exe");
  program::set_program_path("");
  EXPECT_EQ(program::program_path().rfind("C:\\Users\\Ada\\Downloads\\", 0), 0u);
}

// The folder follows the process's bitness: SysWOW64 for a 32-bit process, system32 otherwise.
// Names match without case, a missing extension gets ".dll", and the returned file name is
// lower-case. A module that is not loaded, or an empty name, gives nullopt.
TEST_F(ProgramPathTest, BuiltInModulesLiveInTheSystemFolderOfTheProcesssView) {
  registry::set_process_is_32bit(true);
  EXPECT_EQ(native::loaded_module_path("Kernel32.DLL"), "C:\\Windows\\SysWOW64\\kernel32.dll");
  EXPECT_EQ(native::loaded_module_path("ntdll"), "C:\\Windows\\SysWOW64\\ntdll.dll");
  registry::set_process_is_32bit(false);
  EXPECT_EQ(native::loaded_module_path("user32.dll"), "C:\\Windows\\system32\\user32.dll");
  EXPECT_EQ(native::loaded_module_path("quillop.dll"), std::nullopt) << "not loaded";
  EXPECT_EQ(native::loaded_module_path(""), std::nullopt);
}

}  // namespace
}  // namespace platform
