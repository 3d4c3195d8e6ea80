// The stand-in system programs are copied into a machine from a folder laid out like its drives.
#include "platform/system_programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/package_store.h"
#include "support/host_files.h"
#include "support/previous_build_store.h"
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

// A machine the previous build left: its package store keyed the previous way, no record of what
// its system programs work with, and that build's netsh.exe. This build's stand-ins folder holds
// its own netsh.exe.
class PreviousBuildMachine : public SystemPrograms {
 protected:
  void SetUp() override {
    SystemPrograms::SetUp();
    write_host_file(standins_ / "C/Windows/System32/netsh.exe", "netsh of this build");
    ::setenv(kStandinsVariable, standins_.c_str(), 1);
    ASSERT_TRUE(package_store::add_registration({.name = "Claude", .version = {1, 0, 3218, 0}}));
    ASSERT_NO_FATAL_FAILURE(knt::test::write_previous_build_store(machine_.root() / "machine.db"));
    replace_netsh("netsh of the previous build");
  }

  // A new file under the name, as a build or a copy makes it: the machine's program may be a
  // hard link to the stand-in it was copied from.
  void replace_netsh(const std::string& content) {
    fs::remove(netsh_);
    write_host_file(netsh_, content);
  }

  // Lists the store as a program of this build does: with its own connection.
  void use_the_store() {
    auto registered = package_store::find_registrations("Claude");
    ASSERT_TRUE(registered.ok()) << registered.error().message;
    EXPECT_EQ(registered->size(), 1u);
  }

  ScratchMachine machine_;
  const fs::path standins_ = machine_.root() / "standins-build";
  const fs::path netsh_ = machine_.root() / "drives/C/Windows/System32/netsh.exe";
};

// The store is brought up to date, and the programs with it, once: what the machine's programs
// then work with is recorded, so a program changed afterwards is left as it is.
TEST_F(PreviousBuildMachine, BringingTheStoreUpToDateRefreshesTheSystemProgramsOnce) {
  use_the_store();
  EXPECT_EQ(read_host_file(netsh_), "netsh of this build");
  replace_netsh("netsh changed by hand");
  use_the_store();
  EXPECT_EQ(read_host_file(netsh_), "netsh changed by hand");
}

// A stand-ins folder that cannot be read leaves the store usable and the programs as they are,
// with nothing recorded: the next program that can refresh them does.
TEST_F(PreviousBuildMachine, ARefreshThatFailsIsTriedAgainByTheNextProgram) {
  ::setenv(kStandinsVariable, (machine_.root() / "no-such-folder").c_str(), 1);
  use_the_store();
  EXPECT_EQ(read_host_file(netsh_), "netsh of the previous build");
  ::setenv(kStandinsVariable, standins_.c_str(), 1);
  use_the_store();
  EXPECT_EQ(read_host_file(netsh_), "netsh of this build");
}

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
