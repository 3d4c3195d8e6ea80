// The stand-in system programs are copied into a machine from a folder laid out like its drives.
#include "platform/system_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
// its own netsh.exe and this build's stamp.
class PreviousBuildMachine : public SystemPrograms {
 protected:
  void SetUp() override {
    SystemPrograms::SetUp();
    write_host_file(standins_ / "C/Windows/System32/netsh.exe", "netsh of this build");
    ASSERT_TRUE(write_standins_stamp(standins_));
    write_host_file(previous_standins_ / "C/Windows/System32/netsh.exe",
                    "netsh of the previous build");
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

  // This build's stand-ins, made so that copying them fails before anything is copied: their
  // only program lies under a name the machine holds as a file.
  void break_standins() {
    fs::remove(standins_ / "C/Windows/System32/netsh.exe");
    write_host_file(standins_ / "C/Windows/System32/netsh.exe/inside", "under a file");
  }
  void mend_standins() {
    fs::remove_all(standins_ / "C/Windows/System32/netsh.exe");
    write_host_file(standins_ / "C/Windows/System32/netsh.exe", "netsh of this build");
  }

  // A registration, which the machine's programs could not follow, is refused with the advice.
  void expect_registration_refused() {
    const Status added =
        package_store::add_registration({.name = "Other", .version = {1, 0, 0, 0}});
    EXPECT_EQ(added.code(), win32::kRevisionMismatch);
    EXPECT_NE(added.error().message.find("run platformctl system-programs"), std::string::npos)
        << added.error().message;
  }

  // The store as the previous build's programs need it: their registration write still runs.
  bool previous_programs_work() {
    return knt::test::previous_build_write_prepares(machine_.root() / "machine.db");
  }

  ScratchMachine machine_;
  const fs::path standins_ = machine_.root() / "standins-build";
  const fs::path previous_standins_ = machine_.root() / "standins-previous-build";
  const fs::path netsh_ = machine_.root() / "drives/C/Windows/System32/netsh.exe";
};

// The store is brought up to date, and the programs with it, once: while the programs recorded
// stand, the next program copies nothing.
TEST_F(PreviousBuildMachine, BringingTheStoreUpToDateRefreshesTheSystemProgramsOnce) {
  use_the_store();
  EXPECT_EQ(read_host_file(netsh_), "netsh of this build");
  struct stat copied {};
  ASSERT_EQ(::stat(netsh_.c_str(), &copied), 0);
  use_the_store();
  struct stat again {};
  ASSERT_EQ(::stat(netsh_.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, copied.st_ino);
  EXPECT_FALSE(previous_programs_work());
}

// The previous build's own copy puts its programs back without a word to the record: the record
// is believed only while the programs it names stand, so the next program of this build brings
// its own back, and the previous build's programs never meet the store they cannot use.
TEST_F(PreviousBuildMachine, ProgramsCopiedBackOverTheRecordedOnesAreReplacedAgain) {
  use_the_store();
  ASSERT_EQ(read_host_file(netsh_), "netsh of this build");
  for (const char* copied_back : {"netsh of the previous build", "netsh changed by hand"}) {
    replace_netsh(copied_back);
    use_the_store();
    EXPECT_EQ(read_host_file(netsh_), "netsh of this build") << copied_back;
  }
  EXPECT_TRUE(package_store::add_registration({.name = "Other", .version = {1, 0, 0, 0}}).ok());
}

// Without its stand-ins, a program that finds older programs under the store it moved reads the
// store and refuses to write it, with the advice; once its stand-ins are back, it brings them.
TEST_F(PreviousBuildMachine, UnderOlderProgramsAMovedStoreIsReadAndItsWritesRefused) {
  use_the_store();
  replace_netsh("netsh of the previous build");
  break_standins();
  use_the_store();
  expect_registration_refused();
  EXPECT_EQ(read_host_file(netsh_), "netsh of the previous build");
  mend_standins();
  EXPECT_TRUE(package_store::add_registration({.name = "Other", .version = {1, 0, 0, 0}}).ok());
  EXPECT_EQ(read_host_file(netsh_), "netsh of this build");
}

// A refresh from this build's stand-ins that fails leaves the
// programs and the store as they are, with nothing recorded: the store stays usable to this
// program and to the previous build's, and the next program that can refresh them does.
TEST_F(PreviousBuildMachine, ARefreshThatFailsIsTriedAgainByTheNextProgram) {
  break_standins();
  use_the_store();
  EXPECT_EQ(read_host_file(netsh_), "netsh of the previous build");
  EXPECT_TRUE(previous_programs_work());
  mend_standins();
  use_the_store();
  EXPECT_EQ(read_host_file(netsh_), "netsh of this build");
  EXPECT_FALSE(previous_programs_work());
}

// Programs that cannot follow keep the store where they can use it: this program reads it as it
// is and refuses only what needs it further, a registration (keyed by family), with the advice
// to bring the programs; the previous build's programs go on writing it.
TEST_F(PreviousBuildMachine, AStoreItsProgramsCannotFollowIsUsedAsItIsAndNotMoved) {
  break_standins();
  use_the_store();
  expect_registration_refused();
  EXPECT_TRUE(package_store::set_status("Claude", std::nullopt, package_store::StatusProperty::Disabled, true).ok());
  EXPECT_TRUE(previous_programs_work());
  EXPECT_EQ(read_host_file(netsh_), "netsh of the previous build");
}

// Another build's stand-ins, named before this build's (KNT_STANDINS_DIR, machine.json), are
// passed over: their programs would not follow this build's store. Named on purpose, programs
// older than the store are refused, with the store's versions and theirs, and nothing is copied.
TEST_F(PreviousBuildMachine, AnotherBuildsStandinsAreNotTakenForThisBuilds) {
  ::setenv(kStandinsVariable, previous_standins_.c_str(), 1);
  machine_.set("standins_dir", standins_.string());
  use_the_store();
  EXPECT_EQ(read_host_file(netsh_), "netsh of this build");

  auto installed = install_system_programs_from(machine_.machine(), previous_standins_);
  EXPECT_EQ(installed.code(), win32::kRevisionMismatch);
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().message.find("the stand-ins of " + previous_standins_.string() +
                                           " are older than this machine's store: \"packages\" "
                                           "is at version 2, they work with version 1"),
            std::string::npos)
      << installed.error().message;
  EXPECT_EQ(read_host_file(netsh_), "netsh of this build");
  EXPECT_TRUE(package_store::add_registration({.name = "Other", .version = {1, 0, 0, 0}}).ok());
}

// Before the store has moved, the previous build's programs may come back: the store stays where
// they work, and the record says which programs stand.
TEST_F(PreviousBuildMachine, ProgramsThatCanUseTheStoreAreCopiedIn) {
  break_standins();
  auto installed = install_system_programs_from(machine_.machine(), previous_standins_);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  use_the_store();
  EXPECT_TRUE(previous_programs_work());
}

// A stand-ins folder newer than the store moves it on; one older than a store a newer build made
// is refused with both versions, so no advice sends a user round in circles.
TEST_F(PreviousBuildMachine, ThisBuildsProgramsAreNotCopiedUnderANewerBuildsStore) {
  use_the_store();
  knt::test::set_schema_version(machine_.root() / "machine.db", "packages", 3);
  replace_netsh("netsh of the newer build");
  auto installed = install_system_programs_from(machine_.machine(), standins_);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.code(), win32::kRevisionMismatch);
  EXPECT_NE(installed.error().message.find("\"packages\" is at version 3, they work with version 2"),
            std::string::npos)
      << installed.error().message;
  EXPECT_EQ(read_host_file(netsh_), "netsh of the newer build");
}

// A stamp is whole versions from 1 to 1000 by part: anything else is named, with what is wrong,
// and nothing is copied or recorded.
TEST_F(PreviousBuildMachine, ADamagedStampIsNamedAndNothingIsCopied) {
  struct Case {
    const char* stamp;
    const char* named;
  };
  const Case cases[] = {
      {R"({"schema_versions": {"packages": -5}})", "\"packages\" is -5, not a version from 1 to 1000"},
      {R"({"schema_versions": {"packages": 18446744073709551615}})",
       "\"packages\" is 18446744073709551615, not a version"},
      {R"({"schema_versions": {"packages": 0}})", "\"packages\" is 0, not a version"},
      {R"({"schema_versions": {"packages": 2.5}})", "\"packages\" is 2.5, not a version"},
      {R"({"schema_versions": {"packages": "2"}})", "\"packages\" is a JSON string, not a version"},
      {R"({"schema_versions": {}})", "names no part"},
      {R"({"versions": {"packages": 2}})", "no object \"schema_versions\""},
      {R"({"schema_versions": )", "it is not JSON"},
  };
  const fs::path stamp = previous_standins_ / kStandinsStampFile;
  for (const Case& c : cases) {
    write_host_file(stamp, c.stamp);
    auto installed = install_system_programs_from(machine_.machine(), previous_standins_);
    ASSERT_FALSE(installed.ok()) << c.stamp;
    EXPECT_EQ(installed.code(), win32::kInvalidData) << c.stamp;
    EXPECT_NE(installed.error().message.find("the stamp " + stamp.string() + " is damaged: "),
              std::string::npos)
        << installed.error().message;
    EXPECT_NE(installed.error().message.find(c.named), std::string::npos)
        << installed.error().message;
    EXPECT_EQ(read_host_file(netsh_), "netsh of the previous build") << c.stamp;
  }
}

// A copier killed between its link and its rename leaves its temporary beside the program; the
// name carries its process id, and the sweep takes it once that process has ended, and nothing
// of another shape.
TEST(SystemProgramCopies, TheTemporaryNameRecordsItsCopier) {
  const std::vector<std::string> programs = {"netsh.exe", "Microsoft.PowerShell.x"};
  EXPECT_EQ(program_copy_owner(".netsh.exe.4242.tmp", programs), 4242u);
  EXPECT_EQ(program_copy_owner(".Microsoft.PowerShell.x.7.tmp", programs), 7u);
  for (const char* other : {"netsh.exe.4242.tmp", ".netsh.exe.tmp", "..4242.tmp",
                            ".netsh.exe.042.tmp", ".netsh.exe.42x.tmp", ".netsh.exe.4242.tmp2",
                            ".netsh.exe.99999999999.tmp", ".notes.txt.4242.tmp"}) {
    EXPECT_FALSE(program_copy_owner(other, programs).has_value()) << other;
  }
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
