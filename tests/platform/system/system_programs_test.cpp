// The stand-in system programs are copied into a machine from a folder laid out like its drives.
#include "platform/system_programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace platform {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;
namespace fs = std::filesystem;
using knt::test::ScratchMachine;

class SystemPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv(kStandinsVariable)) saved_ = old;
    ::unsetenv(kStandinsVariable);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv(kStandinsVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kStandinsVariable);
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(SystemPrograms, CopiesEachFileToItsPlaceOnce) {
  ScratchMachine machine;
  const fs::path standins = machine.root() / "standins-build";
  write_host_file(standins / "C/Windows/System32/netsh.exe", "netsh");
  write_host_file(standins / "C/windows/system32/WindowsPowerShell/v1.0/powershell.exe", "ps");
  fs::permissions(standins / "C/Windows/System32/netsh.exe", fs::perms::owner_all);
  ::setenv(kStandinsVariable, standins.c_str(), 1);

  auto installed = install_system_programs(machine.machine());
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(installed->size(), 2u);
  const fs::path netsh = machine.root() / "drives/C/Windows/System32/netsh.exe";
  ASSERT_TRUE(fs::exists(netsh));  // the machine's spelling of the folders is kept
  EXPECT_NE(fs::status(netsh).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(fs::exists(machine.host("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe")));

  auto again = install_system_programs(machine.machine());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
  // A linker replaces its output file (a new file, not the old one rewritten).
  fs::remove(standins / "C/Windows/System32/netsh.exe");
  write_host_file(standins / "C/Windows/System32/netsh.exe", "netsh, rebuilt");
  again = install_system_programs(machine.machine());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, std::vector<std::string>{"C:\\Windows\\System32\\netsh.exe"});
  std::ifstream in(netsh);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "netsh, rebuilt");
}

TEST_F(SystemPrograms, TheFolderComesFromTheEnvironmentOrTheMachine) {
  ScratchMachine machine;
  // Without a setting, the folder beside the running program is used when the build made one.
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "standins";
  if (fs::is_directory(beside)) {
    EXPECT_EQ(standins_dir(machine.machine()), beside);
  } else {
    EXPECT_FALSE(standins_dir(machine.machine()).has_value());
    EXPECT_TRUE(install_system_programs(machine.machine())->empty());
  }
  machine.set("standins_dir", (machine.root() / "from-json").string());
  EXPECT_EQ(standins_dir(machine.machine()), machine.root() / "from-json");
  EXPECT_EQ(install_system_programs(machine.machine()).code(), win32::kPathNotFound);
  ::setenv(kStandinsVariable, "/env/dir", 1);
  EXPECT_EQ(standins_dir(machine.machine()), fs::path("/env/dir"));
}

TEST_F(SystemPrograms, ATopFolderMustNameADrive) {
  ScratchMachine machine;
  const fs::path standins = machine.root() / "standins-build";
  write_host_file(standins / "Windows/netsh.exe", "x");
  ::setenv(kStandinsVariable, standins.c_str(), 1);
  EXPECT_EQ(install_system_programs(machine.machine()).code(), win32::kInvalidDrive);
}

}  // namespace
}  // namespace platform
