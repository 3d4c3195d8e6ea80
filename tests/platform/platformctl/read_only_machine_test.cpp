// platformctl on a machine of an earlier build whose machine.db cannot be written: it shows the
// packages, the registry and the services as they are, and refuses a change as Windows refuses a
// write to a read-only medium.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/package_store.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platformctl_fixture.h"
#include "support/previous_build_store.h"

namespace {

namespace fs = std::filesystem;
using knt::test::PreviousBuild;

// Makes a file that no process of this user can open for writing while it lives: read-only by
// its mode, and, for root, whom modes do not stop, immutable.
class UnwritableFile {
 public:
  explicit UnwritableFile(fs::path file) : file_(std::move(file)) {
    ::chmod(file_.c_str(), 0444);
    if (::geteuid() == 0) immutable_ = set_immutable(true);
  }
  ~UnwritableFile() {
    if (immutable_) set_immutable(false);
    ::chmod(file_.c_str(), 0644);
  }
  bool unwritable() const { return ::access(file_.c_str(), W_OK) != 0 || immutable_; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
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
  bool immutable_ = false;
};

class ReadOnlyMachine : public knt::test::Platformctl,
                        public ::testing::WithParamInterface<PreviousBuild> {};

TEST_P(ReadOnlyMachine, ShowsPackagesRegistryAndServicesAndRefusesChanges) {
  namespace reg = platform::registry;
  ASSERT_TRUE(platform::package_store::add_registration(
      {.name = "Claude", .version = {1, 0, 3218, 0}}));
  ASSERT_TRUE(reg::create_key({reg::Root::CurrentUser, "Software\\Corvanta"}));
  ASSERT_TRUE(reg::set_value({reg::Root::CurrentUser, "Software\\Corvanta"}, "Channel",
                             reg::Value::string("stable")));
  ASSERT_TRUE(platform::services::create({.name = "CorvantaUpdate", .display_name = "Updater"}));
  ASSERT_NO_FATAL_FAILURE(
      knt::test::write_previous_build_store(machine_.root() / "machine.db", GetParam()));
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

INSTANTIATE_TEST_SUITE_P(EarlierBuilds, ReadOnlyMachine,
                         ::testing::Values(PreviousBuild::BeforeFamilyKeys,
                                           PreviousBuild::BeforeTheRecord),
                         [](const ::testing::TestParamInfo<PreviousBuild>& info) {
                           return std::string(knt::test::name_of(info.param));
                         });

}  // namespace
