// platformctl as it is deployed (a copy alone, no stand-ins of this build anywhere it looks) on a
// machine of this build and on the machines earlier builds left: the machine is recorded when it
// is made, so whatever this build's programs write first the store follows them; where an earlier
// build's own copy put its programs back, the refusal names the fix; where nothing tells which
// programs stand, no build's machine gets a worse answer than one with less evidence; and the
// copy-back that a run makes takes what a killed copier left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/package_store.h"
#include "platform/system_programs.h"
#include "platformctl_fixture.h"
#include "support/host_files.h"
#include "support/previous_build_store.h"

namespace knt::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPowershell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
constexpr const char* kTheFix = "run platformctl system-programs of this build";

class DeployedPlatformctl : public Platformctl {
 protected:
  void SetUp() override {
    Platformctl::SetUp();
    if (const char* old = std::getenv(platform::kStandinsVariable)) saved_ = old;
    ::unsetenv(platform::kStandinsVariable);
  }
  void TearDown() override {
    if (saved_) ::setenv(platform::kStandinsVariable, saved_->c_str(), 1);
  }

  // What an earlier build's own system-programs does: its powershell.exe over the machine's,
  // without a word to the record.
  void copy_back_an_earlier_builds_powershell() {
    fs::remove(machine_.host(kPowershell));
    write_host_file(machine_.host(kPowershell), "powershell of an earlier build");
  }

  std::optional<std::string> saved_;
};

// A machine of this build, as its programs find it alone: the first write is not to the package
// store, and every package command after it works.
TEST_F(DeployedPlatformctl, AMachineOfThisBuildIsUsableWhateverItsProgramsWriteFirst) {
  const Output first = run("reg add HKCU\\Software\\Corvanta Mode REG_SZ first");
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  for (const char* command :
       {"package add Gemini 1.0.0.0", "package add Gemini 1.0.0.0", "package set Gemini Disabled true",
        "package provision Gemini 1.0.0.0", "package feature VirtualMachinePlatform Enabled"}) {
    const Output done = run(command);
    EXPECT_EQ(done.exit_code, 0u) << command << "\n" << done.err;
  }
  const Output listed = run("package list");
  EXPECT_EQ(listed.exit_code, 0u) << listed.err;
  EXPECT_EQ(listed.out.find("Gemini 1.0.0.0 x64 status Disabled=true"),
            listed.out.rfind("Gemini 1.0.0.0 x64 status"))
      << listed.out;  // registered once
  EXPECT_EQ(run("package remove Gemini").exit_code, 0u);
}

// An earlier build's own copy put its programs back over the recorded ones: the deployed
// platformctl, which cannot bring this build's, refuses a write with the fix named and leaves
// the store and the programs as they are.
TEST_F(DeployedPlatformctl, AfterAnEarlierBuildsCopyBackItsRefusalNamesTheFix) {
  ASSERT_EQ(run("package add Claude 1.0.0.0").exit_code, 0u);
  copy_back_an_earlier_builds_powershell();
  const Output added = run("package add Gemini 1.0.0.0");
  EXPECT_EQ(added.exit_code, 1u);
  EXPECT_NE(added.err.find(kTheFix), std::string::npos) << added.err;
  EXPECT_EQ(read_host_file(machine_.host(kPowershell)), "powershell of an earlier build");
  const Output listed = run("package list");
  EXPECT_EQ(listed.exit_code, 0u) << listed.err;
  EXPECT_TRUE(shows(listed, "Claude 1.0.0.0")) << listed.out;
  EXPECT_FALSE(shows(listed, "Gemini")) << listed.out;
}

// On the machines of the builds whose store is keyed as this build keeps it, whichever evidence
// of their programs they left (none, their own record, a stamp without the files), the deployed
// platformctl adds and changes registrations: their programs handle them.
class OnAnEarlierBuildsMachine : public DeployedPlatformctl,
                                 public ::testing::WithParamInterface<PreviousBuild> {};

TEST_P(OnAnEarlierBuildsMachine, TheDeployedPlatformctlWritesWhereThatBuildsProgramsCan) {
  ASSERT_TRUE(platform::package_store::add_registration({.name = "Claude", .version = {1, 0, 0, 0}}));
  ASSERT_NO_FATAL_FAILURE(write_previous_build_store(machine_.root() / "machine.db", GetParam()));
  const Output added = run("package add Gemini 1.0.0.0");
  EXPECT_EQ(added.exit_code, 0u) << added.err;
  const Output set = run("package set Claude Disabled true");
  EXPECT_EQ(set.exit_code, 0u) << set.err;
  const Output listed = run("package list");
  EXPECT_TRUE(shows(listed, "Gemini 1.0.0.0")) << listed.out;
  EXPECT_TRUE(shows(listed, "Claude 1.0.0.0 x64 status Disabled=true")) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Builds, OnAnEarlierBuildsMachine,
                         ::testing::Values(PreviousBuild::BeforeTheRecord,   // ae357fb
                                           PreviousBuild::BeforeTheStamp,    // 0ee8cbb
                                           PreviousBuild::BeforeTheFiles),   // 5e8f332
                         [](const auto& info) { return std::string(name_of(info.param)); });

// A copy killed between its link and its rename left ".netsh.exe.PID.tmp": the next copy-back,
// made by any program of this build that finds its stand-ins (here inside `package list`), takes
// it once its copier has ended.
TEST_F(DeployedPlatformctl, TheCopyBackOfARunSweepsDeadCopiersTemporaries) {
  fs::create_directory_symlink(KNT_STANDINS_BUILD_DIR, machine_.host("C:\\Tools\\standins"));
  ASSERT_EQ(run("package add Claude 1.0.0.0").exit_code, 0u);
  const fs::path system32 = machine_.host("C:\\Windows\\System32");
  const fs::path dead = system32 / ".netsh.exe.4194304.tmp";  // above the largest process id
  write_host_file(dead, "left");
  copy_back_an_earlier_builds_powershell();
  const Output listed = run("package list");
  EXPECT_EQ(listed.exit_code, 0u) << listed.err;
  EXPECT_NE(read_host_file(machine_.host(kPowershell)), "powershell of an earlier build");
  EXPECT_FALSE(fs::exists(dead));
}

// A name an earlier build keyed by its own rule is found by every spelling the machine's name
// rule takes for it, on the store's first write too: the remove takes the row, once.
struct Spelling {
  const char* test_name;
  std::vector<std::string> stored;
  std::string asked;
};

void PrintTo(const Spelling& spelling, std::ostream* out) { *out << spelling.test_name; }

class RemovedByAnotherSpelling : public DeployedPlatformctl,
                                 public ::testing::WithParamInterface<Spelling> {};

TEST_P(RemovedByAnotherSpelling, OnTheFirstWrite) {
  ASSERT_TRUE(platform::package_store::features().ok());  // the tables in place
  std::vector<PreviousBuildRow> rows;
  for (const std::string& name : GetParam().stored) {
    rows.push_back({StoreTable::Registrations, name + ".Only", "C:\\Apps\\" + name});
  }
  ASSERT_NO_FATAL_FAILURE(add_previous_build_rows(machine_.root() / "machine.db", rows));
  const Output removed = run("package remove " + GetParam().asked + ".Only");
  EXPECT_EQ(removed.exit_code, 0u) << removed.err;
  const Output listed = run("package list");
  EXPECT_FALSE(shows(listed, ".Only")) << listed.out;
}

// An add over the row, as the first write too, leaves the name registered once.
TEST_P(RemovedByAnotherSpelling, AnAddOverItKeepsOneRow) {
  ASSERT_TRUE(platform::package_store::features().ok());
  std::vector<PreviousBuildRow> rows;
  for (const std::string& name : GetParam().stored) {
    rows.push_back({StoreTable::Registrations, name + ".Only", "C:\\Apps\\" + name});
  }
  ASSERT_NO_FATAL_FAILURE(add_previous_build_rows(machine_.root() / "machine.db", rows));
  const Output added = run("package add " + GetParam().asked +
                           ".Only 1.0.0.0 --publisher CN=Earlier --location C:\\Apps\\new");
  EXPECT_EQ(added.exit_code, 0u) << added.err;
  const Output listed = run("package list");
  const size_t first = listed.out.find(".Only 1.0.0.0");
  EXPECT_NE(first, std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(".Only 1.0.0.0", first + 1), std::string::npos) << listed.out;
  EXPECT_TRUE(shows(listed, "C:\\Apps\\new")) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(
    Names, RemovedByAnotherSpelling,
    ::testing::Values(Spelling{"Umlaut", {"\u00E4pp"}, "\u00C4pp"},                    // äpp, Äpp
                      Spelling{"Sigmas", {"\u03C3x", "\u03C2x"}, "\u03A3x"},          // σx ςx, Σx
                      Spelling{"DotlessI", {"\u0131tem"}, "ITEM"},                     // ıtem
                      Spelling{"FullWidth", {"\uFF41"}, "\uFF21"},                     // ａ, Ａ
                      Spelling{"Cyrillic", {"\u0436\u0443\u043A"}, "\u0416\u0423\u041A"}),  // жук
    [](const auto& info) { return std::string(info.param.test_name); });

}  // namespace
}  // namespace knt::test
