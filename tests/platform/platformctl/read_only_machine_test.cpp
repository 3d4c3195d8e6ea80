// platformctl on a machine of this build or an earlier one whose machine.db cannot be written: it
// shows the packages, the registry and the services as they are, finds every part the file never
// had empty, and refuses a change as Windows refuses a write to a read-only medium.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/package_store.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platformctl_fixture.h"
#include "support/host_files.h"
#include "support/previous_build_store.h"

namespace {

namespace fs = std::filesystem;
using knt::test::PreviousBuild;

// Makes a file (or a folder) that no process of this user can write while it lives: read-only by
// its mode, and, for root, whom modes do not stop, immutable.
class UnwritableFile {
 public:
  explicit UnwritableFile(fs::path file) : file_(std::move(file)), folder_(fs::is_directory(file_)) {
    ::chmod(file_.c_str(), folder_ ? 0555 : 0444);
    if (::geteuid() == 0) immutable_ = set_immutable(true);
  }
  ~UnwritableFile() {
    if (immutable_) set_immutable(false);
    ::chmod(file_.c_str(), folder_ ? 0755 : 0644);
  }
  bool unwritable() const { return ::access(file_.c_str(), W_OK) != 0 || immutable_; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | (folder_ ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  fs::path file_;
  bool folder_ = false;
  bool immutable_ = false;
};

// The build that left the machine: this one (nullopt) or an earlier one.
using MadeBy = std::optional<PreviousBuild>;

class ReadOnlyMachine : public knt::test::Platformctl,
                        public ::testing::WithParamInterface<MadeBy> {
 protected:
  // A registration, made by this build, then the store as the build of the test left it.
  void make_machine() {
    ASSERT_TRUE(platform::package_store::add_registration(
        {.name = "Claude", .version = {1, 0, 3218, 0}}));
    ASSERT_TRUE(platform::registry::create_key(
        {platform::registry::Root::CurrentUser, "Software\\Corvanta"}));
    if (GetParam()) {
      ASSERT_NO_FATAL_FAILURE(
          knt::test::write_previous_build_store(machine_.root() / "machine.db", *GetParam()));
    }
  }
};

// Every command that only reads, each on a part of machine.db the file may never have had.
constexpr const char* kReads[] = {
    "calls",     "dialogs",  "env",           "firewall",     "package list",
    "path C:\\", "ps",       "reboot --list", "reg query HKCU\\Software\\Corvanta", "registrations",
    "services",  "shell",    "shortcuts",     "windows",
};

TEST_P(ReadOnlyMachine, EveryReadWorks) {
  ASSERT_NO_FATAL_FAILURE(make_machine());
  UnwritableFile database(machine_.root() / "machine.db");
  ASSERT_TRUE(database.unwritable());
  for (const char* read : kReads) {
    const knt::test::Output shown = run(read);
    EXPECT_EQ(shown.exit_code, 0u) << read << ": " << shown.err;
  }
}

// In a folder that cannot be written either, SQLite cannot make the log's files it reads by: the
// file is read as it stands.
TEST_P(ReadOnlyMachine, EveryReadWorksInAFolderThatCannotBeWritten) {
  ASSERT_NO_FATAL_FAILURE(make_machine());
  ASSERT_NO_FATAL_FAILURE(knt::test::close_machine_database(machine_.root() / "machine.db"));
  ASSERT_FALSE(fs::exists(machine_.root() / "machine.db-wal"));
  ASSERT_FALSE(fs::exists(machine_.root() / "machine.db-shm"));
  UnwritableFile database(machine_.root() / "machine.db");
  UnwritableFile folder(machine_.root());
  ASSERT_TRUE(folder.unwritable());
  for (const char* read : kReads) {
    const knt::test::Output shown = run(read);
    EXPECT_EQ(shown.exit_code, 0u) << read << ": " << shown.err;
  }
  const knt::test::Output listed = run("package list");
  EXPECT_TRUE(shows(listed, "  Claude 1.0.3218.0 x64")) << listed.out;
  const knt::test::Output refused = run("package add Gemini 1.0.0.0");
  EXPECT_EQ(refused.exit_code, 1u);
  EXPECT_NE(refused.err.find("(19)"), std::string::npos) << refused.err;
}

// system-programs looks before it changes anything: the record it keeps cannot be written, so
// no program is copied.
TEST_P(ReadOnlyMachine, SystemProgramsChangesNothingItCannotRecord) {
  ASSERT_NO_FATAL_FAILURE(make_machine());
  fs::create_directory_symlink(KNT_STANDINS_BUILD_DIR, machine_.host("C:\\Tools\\standins"));
  const fs::path netsh = machine_.host("C:\\Windows\\System32\\netsh.exe");
  fs::remove(netsh);
  knt::test::write_host_file(netsh, "netsh of another build");
  UnwritableFile database(machine_.root() / "machine.db");
  ASSERT_TRUE(database.unwritable());

  const knt::test::Output refused = run("system-programs");
  EXPECT_EQ(refused.exit_code, 1u);
  EXPECT_NE(refused.err.find("The media is write protected. (19)"), std::string::npos)
      << refused.err;
  EXPECT_EQ(knt::test::read_host_file(netsh), "netsh of another build");
  EXPECT_FALSE(shows(refused, "installed")) << refused.out;
}

TEST_P(ReadOnlyMachine, ShowsPackagesRegistryAndServicesAndRefusesChanges) {
  namespace reg = platform::registry;
  ASSERT_TRUE(platform::package_store::add_registration(
      {.name = "Claude", .version = {1, 0, 3218, 0}}));
  ASSERT_TRUE(reg::create_key({reg::Root::CurrentUser, "Software\\Corvanta"}));
  ASSERT_TRUE(reg::set_value({reg::Root::CurrentUser, "Software\\Corvanta"}, "Channel",
                             reg::Value::string("stable")));
  ASSERT_TRUE(platform::services::create({.name = "CorvantaUpdate", .display_name = "Updater"}));
  if (GetParam()) {
    ASSERT_NO_FATAL_FAILURE(
        knt::test::write_previous_build_store(machine_.root() / "machine.db", *GetParam()));
  }
  UnwritableFile database(machine_.root() / "machine.db");
  ASSERT_TRUE(database.unwritable());

  const knt::test::Output packages = run("package list");
  EXPECT_EQ(packages.exit_code, 0u) << packages.err;
  EXPECT_TRUE(shows(packages, "  Claude 1.0.3218.0 x64")) << packages.out;
  const knt::test::Output registry = run("reg query HKCU\\Software\\Corvanta");
  EXPECT_EQ(registry.exit_code, 0u) << registry.err;
  EXPECT_TRUE(shows(registry, "stable")) << registry.out;
  const knt::test::Output services = run("services");
  EXPECT_EQ(services.exit_code, 0u) << services.err;
  EXPECT_TRUE(shows(services, "CorvantaUpdate")) << services.out;

  for (const char* change : {"package add Gemini 1.0.0.0", "reg add HKCU\\Software\\Corvanta\\New",
                             "services add Spooler auto"}) {
    const knt::test::Output refused = run(change);
    EXPECT_EQ(refused.exit_code, 1u) << change;
    EXPECT_NE(refused.err.find("The media is write protected. (19)"), std::string::npos)
        << change << ": " << refused.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ReadOnlyMachine,
                         ::testing::Values(MadeBy(), MadeBy(PreviousBuild::BeforeFamilyKeys),
                                           MadeBy(PreviousBuild::BeforeTheRecord),
                                           MadeBy(PreviousBuild::BeforeTheStamp)),
                         [](const ::testing::TestParamInfo<MadeBy>& info) {
                           return std::string(info.param ? knt::test::name_of(*info.param)
                                                         : "ThisBuild");
                         });

}  // namespace
