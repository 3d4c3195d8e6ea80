// platformctl on a machine the previous build left (its package store keyed by name and version,
// no record of its system programs, that build's powershell.exe, and machine.json naming that
// build's stand-ins): run alone it keeps the store for those programs, and `system-programs`
// brings this build's own stand-ins unless told otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/package_store.h"
#include "platform/process.h"
#include "platform/system_programs.h"
#include "platformctl_fixture.h"
#include "support/host_files.h"
#include "support/previous_build_store.h"

namespace {

namespace fs = std::filesystem;
using knt::test::read_host_file;
using knt::test::write_host_file;

constexpr const char* kPowershell = "C/Windows/System32/WindowsPowerShell/v1.0/powershell.exe";

class PlatformctlOnAPreviousMachine : public knt::test::Platformctl {
 protected:
  void SetUp() override {
    Platformctl::SetUp();
    if (const char* old = std::getenv(platform::kStandinsVariable)) saved_ = old;
    ::unsetenv(platform::kStandinsVariable);
    write_host_file(previous_standins_ / kPowershell, "powershell of the previous build");
    ASSERT_TRUE(platform::package_store::add_registration(
        {.name = "Claude", .version = {1, 0, 3218, 0}}));
    ASSERT_NO_FATAL_FAILURE(knt::test::write_previous_build_store(machine_.root() / "machine.db"));
    fs::remove(powershell_);
    write_host_file(powershell_, "powershell of the previous build");
    machine_.set("standins_dir", previous_standins_.string());
  }
  void TearDown() override {
    if (saved_) {
      ::setenv(platform::kStandinsVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(platform::kStandinsVariable);
    }
  }

  // platformctl (C:\Tools\platformctl.exe) finds this build's stand-ins beside it, as in the
  // build folder.
  void put_this_builds_standins_beside_platformctl() {
    fs::create_directory_symlink(KNT_STANDINS_BUILD_DIR, machine_.host("C:\\Tools\\standins"));
  }

  bool previous_programs_work() {
    return knt::test::previous_build_write_prepares(machine_.root() / "machine.db");
  }

  std::optional<std::string> saved_;
  const fs::path previous_standins_ = machine_.root() / "standins-previous-build";
  const fs::path powershell_ = machine_.root() / "drives" / kPowershell;
};

// Without stand-ins of its own, platformctl cannot bring the machine's programs up to date, so it
// reads the store as it is and refuses only a registration, which needs the store keyed by family,
// with the advice to bring the programs. The previous build's programs go on using the store.
TEST_F(PlatformctlOnAPreviousMachine, RunAloneItKeepsTheStoreForTheMachinesPrograms) {
  const knt::test::Output listed = run("package list");
  EXPECT_EQ(listed.exit_code, 0u) << listed.err;
  EXPECT_TRUE(shows(listed, "  Claude 1.0.3218.0 x64")) << listed.out;
  EXPECT_TRUE(previous_programs_work());

  const knt::test::Output added = run("package add Gemini 1.0.0.0");
  EXPECT_EQ(added.exit_code, 1u);
  EXPECT_NE(added.err.find("the machine's system programs cannot follow this program's package "
                           "store; run platformctl system-programs"),
            std::string::npos)
      << added.err;
  EXPECT_EQ(run("package set Claude Disabled true").exit_code, 0u);
  EXPECT_TRUE(previous_programs_work());
  EXPECT_EQ(read_host_file(powershell_), "powershell of the previous build");
}

// KNT_STANDINS_DIR and machine.json name the previous build's stand-ins; platformctl installs its
// own build's all the same, and the store then follows. With --from it installs what it is told,
// and the record says those programs are not this build's, so the next program of this build
// that finds its stand-ins refreshes them again. Where it finds none, it says how to name them.
TEST_F(PlatformctlOnAPreviousMachine, SystemProgramsInstallsThisBuildsOwnUnlessToldOtherwise) {
  ::setenv(platform::kStandinsVariable, previous_standins_.c_str(), 1);
  const std::string own_powershell =
      read_host_file(fs::path(KNT_STANDINS_BUILD_DIR) / kPowershell);
  ASSERT_FALSE(own_powershell.empty());

  const knt::test::Output none = run("system-programs");
  EXPECT_EQ(none.exit_code, 1u);
  EXPECT_NE(none.err.find("no stand-ins of this build"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("--from FOLDER"), std::string::npos) << none.err;
  EXPECT_EQ(read_host_file(powershell_), "powershell of the previous build");

  put_this_builds_standins_beside_platformctl();
  const knt::test::Output own = run("system-programs");
  EXPECT_EQ(own.exit_code, 0u) << own.err;
  EXPECT_TRUE(shows(own, "installed C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\n"))
      << own.out;
  EXPECT_EQ(read_host_file(powershell_), own_powershell);
  EXPECT_EQ(run("package add Gemini 1.0.0.0").exit_code, 0u);
  EXPECT_FALSE(previous_programs_work());  // the store is keyed by family now

  // The previous build's programs cannot use the store now: told to bring them, it refuses and
  // says why, and the machine's programs stay.
  const knt::test::Output told = run("system-programs --from " + previous_standins_.string());
  EXPECT_EQ(told.exit_code, 1u) << told.out;
  EXPECT_NE(told.err.find("the stand-ins of " + previous_standins_.string() +
                          " are older than this machine's store: \"packages\" is at version 2, "
                          "they work with version 1"),
            std::string::npos)
      << told.err;
  EXPECT_NE(told.err.find("platformctl system-programs"), std::string::npos) << told.err;
  EXPECT_EQ(read_host_file(powershell_), own_powershell);

  // The previous build's own system-programs copies its programs back without a word to the
  // record: the next program of this build brings its own again.
  fs::remove(powershell_);
  write_host_file(powershell_, "powershell of the previous build");
  EXPECT_EQ(run("package list").exit_code, 0u);
  EXPECT_EQ(read_host_file(powershell_), own_powershell);
  EXPECT_EQ(run("package add Gemini 2.0.0.0").exit_code, 0u);
}

// A store a newer build made: this build's programs are not copied under it, and one of them
// standing in the machine says what made the machine, rather than advice that goes in circles.
TEST_F(PlatformctlOnAPreviousMachine, UnderANewerBuildsStoreItSaysSo) {
  put_this_builds_standins_beside_platformctl();
  ASSERT_EQ(run("system-programs").exit_code, 0u);
  knt::test::set_schema_version(machine_.root() / "machine.db", "packages", 3);
  fs::remove(powershell_);
  write_host_file(powershell_, "powershell of the newer build");

  const knt::test::Output refused = run("system-programs");
  EXPECT_EQ(refused.exit_code, 1u) << refused.out;
  EXPECT_NE(refused.err.find("are older than this machine's store: \"packages\" is at version 3, "
                             "they work with version 2"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(read_host_file(powershell_), "powershell of the newer build");

  fs::create_hard_link(KNT_PLATFORMCTL, machine_.host("C:\\Windows\\System32\\platformctl.exe"));
  const knt::test::Output as_system_program =
      run_from("C:\\Windows\\System32\\platformctl.exe", "package list");
  EXPECT_EQ(as_system_program.exit_code, 1u);
  EXPECT_NE(as_system_program.err.find("a newer build made this machine: its package store is at "
                                       "version 3, and the system programs of this build work "
                                       "with version 2 and cannot use it"),
            std::string::npos)
      << as_system_program.err;
}

// A stamp that is not one is named with what is wrong with it, not passed over as "none".
TEST_F(PlatformctlOnAPreviousMachine, ADamagedStampIsNamed) {
  const fs::path damaged = machine_.root() / "standins-damaged";
  write_host_file(damaged / kPowershell, "powershell of a damaged folder");
  write_host_file(damaged / platform::kStandinsStampFile,
                  R"({"schema_versions": {"packages": -5}})");
  ::setenv(platform::kStandinsVariable, damaged.c_str(), 1);
  const knt::test::Output none = run("system-programs");
  EXPECT_EQ(none.exit_code, 1u);
  EXPECT_NE(none.err.find("the stamp " + (damaged / platform::kStandinsStampFile).string() +
                          " is damaged: \"packages\" is -5, not a version from 1 to 1000"),
            std::string::npos)
      << none.err;
  const knt::test::Output told = run("system-programs --from " + damaged.string());
  EXPECT_EQ(told.exit_code, 1u);
  EXPECT_NE(told.err.find("is damaged"), std::string::npos) << told.err;
  EXPECT_EQ(read_host_file(powershell_), "powershell of the previous build");
}

// A copier killed between its link and its rename leaves ".NAME.PID.tmp" beside the program: the
// next system-programs takes it once its copier has ended, and leaves the live copier's and
// every entry of another shape.
TEST_F(PlatformctlOnAPreviousMachine, SystemProgramsSweepsDeadCopiersTemporaries) {
  put_this_builds_standins_beside_platformctl();
  const fs::path system32 = machine_.host("C:\\Windows\\System32");
  // A copier of the machine that still runs: a program that waits for its input.
  fs::copy_file("/bin/cat", machine_.host("C:\\Tools\\cat.exe"));
  auto copier = platform::process::start({.application = "C:\\Tools\\cat.exe",
                                          .command_line = "cat",
                                          .std_in = platform::process::Stdio::Pipe,
                                          .std_out = platform::process::Stdio::Null,
                                          .std_err = platform::process::Stdio::Null});
  ASSERT_TRUE(copier.ok()) << copier.error().message;
  const fs::path dead = system32 / ".netsh.exe.4194304.tmp";  // above the largest process id
  const fs::path live = system32 / (".netsh.exe." + std::to_string(copier->pid()) + ".tmp");
  const fs::path users = system32 / ".netsh.exe.tmp";
  const fs::path others = system32 / ".notes.txt.4194304.tmp";  // of no program copied there
  const fs::path folder = system32 / ".regsvr32.exe.4194304.tmp";
  for (const fs::path& file : {dead, live, users, others}) write_host_file(file, "left");
  fs::create_directories(folder);
  const knt::test::Output own = run("system-programs");
  EXPECT_EQ(own.exit_code, 0u) << own.err;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(users));
  EXPECT_TRUE(fs::exists(others));
  EXPECT_TRUE(fs::is_directory(folder));
  copier->close_stdin();
  EXPECT_TRUE(copier->wait(std::chrono::minutes(1)).ok());
}

}  // namespace
