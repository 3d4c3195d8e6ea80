// A helper killed anywhere in the Claude route's elevated step or runtime copy: the next run,
// which asks the installed check first as every run does, finishes the install, and the runtime
// folders are byte for byte the ones a run without a kill leaves. The kill is a child process of the
// test that ends at once (no clean-up runs) at its n-th rename, program start, or file or folder
// creation or file commit under the runtime folder or for the result file, for every n until a
// run gets through.
#include <vector>

#include "ai_tools/ai_tool_helper/install_claude.h"
#include "ai_tools/ai_tool_helper/product_steps.h"
#include "platform/file_faults.h"
#include "platform/package_store.h"
#include "rjbase/product_hosts.h"
#include "route_fixture.h"
#include "support/config_host.h"
#include "support/host_files.h"
#include "support/killed_child.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace fs = std::filesystem;
namespace store = platform::package_store;
using Operation = platform::file_faults::Operation;
constexpr const char* kClaude3p = "C:\\Users\\User\\AppData\\Local\\Claude-3p";
constexpr const char* kVersions = "C:\\Users\\User\\AppData\\Local\\Claude-3p\\claude-code";

// The steps a kill may fall on.
bool counted(Operation operation, std::string_view path) {
  if (operation == Operation::Move || operation == Operation::Start) return true;
  if (operation != Operation::Create && operation != Operation::CreateDirectory &&
      operation != Operation::Commit) {
    return false;
  }
  return path.find("Claude-3p") != std::string_view::npos ||
         path.find("elevated-result") != std::string_view::npos;
}

// What a finished install leaves that a kill could change: every runtime folder and file beside
// them (older runtimes, the record of the finished route, copies a killed run left), Git,
// the Claude registration and VirtualMachinePlatform.
struct Installed {
  knt::test::HostTree versions;
  bool git = false;
  bool registered = false;
  std::string feature;

  friend bool operator==(const Installed&, const Installed&) = default;
};

class ClaudeKillTest : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    set_features("Enabled");
    host_.emplace(machine_, std::vector<knt::test::HostedPackage>{
                                {"claude", "Claude.zip", test::kBuiltPackages / "Claude.zip", "1",
                                 knt::test::HostedDependency{"git windows", test::kGitPackage,
                                                             test::kBuiltPackages / test::kGitPackage}}});
    git_ = DependencyPackage{
        .name = "git",
        .download_url = std::string("https://") + corvanta::hosts::kConfigServerHost + "/packages/" + test::kGitPackage,
        .sha256 = host_->sha256("git windows"),
        .arguments = {}};
    // Git's folder is on the search path from the start; git is found once the installer ran.
    platform::env::set("Path", std::string("C:\\Windows\\System32;") + test::kGitFolder);
    package_ = put_package();
  }

  // The machine as before any install: no Claude package, runtime, Git or task folder, the
  // feature as machine.json has it; with older_runtime_, an earlier install's runtime 2.1.29.
  void reset_machine() {
    (void)store::set_feature({.name = "VirtualMachinePlatform",
                              .state = standins_["powershell"]["optional_features"]["VirtualMachinePlatform"].get<std::string>()});
    (void)store::remove_registration("Claude");
    if (auto provisioned = store::provisioned()) {
      for (const auto& package : *provisioned) (void)store::remove_provisioned(package.display_name);
    }
    fs::remove_all(machine_.host(kClaude3p));
    fs::remove_all(machine_.host("C:\\Program Files\\Git"));
    for (const auto& entry : fs::directory_iterator(machine_.host(test::kCacheFolder))) {
      if (entry.is_directory()) fs::remove_all(entry.path());
    }
    if (older_runtime_) {
      const fs::path older = machine_.host(std::string(kVersions) + "\\2.1.29");
      fs::create_directories(older);
      for (const char* name : {"claude.exe", ".payload", ".verified"}) {
        std::ofstream(older / name, std::ios::binary) << "2.1.29 " << name;
      }
      // The earlier install was finished: its record names its runtime.
      std::ofstream(older.parent_path() / ".lumivane-installed", std::ios::binary) << "2.1.29\n";
    }
  }

  Installed installed_state() {
    Installed state;
    state.versions = knt::test::read_host_tree(machine_.host(kVersions));
    state.git = fs::is_regular_file(machine_.host(std::string(test::kGitFolder) + "\\git.exe"));
    auto registered = store::find_registrations("Claude");
    state.registered = registered && !registered->empty();
    auto feature = store::find_feature("VirtualMachinePlatform");
    state.feature = feature ? feature->state : "(none)";
    return state;
  }

  // A clean run first, then for every counted step n: a run killed at n, a run as the next
  // helper makes it, and the machine compared with the clean run's.
  void expect_every_kill_finished() {
    reset_machine();
    run_again();
    const Installed clean = installed_state();
    ASSERT_TRUE(clean.versions.contains("2.1.30/claude.exe"));
    ASSERT_TRUE(clean.git && clean.registered);
    int kills = 0;
    for (int kill_at = 1; kill_at < 500; ++kill_at) {
      SCOPED_TRACE("killed at step " + std::to_string(kill_at));
      reset_machine();
      if (!run_killed_at(kill_at)) break;
      ++kills;
      run_again();
      const Installed got = installed_state();
      EXPECT_EQ(knt::test::tree_differences(got.versions, clean.versions), std::vector<std::string>{});
      EXPECT_EQ(got.git, clean.git);
      EXPECT_EQ(got.registered, clean.registered);
      EXPECT_EQ(got.feature, clean.feature);
      if (HasFailure()) break;
    }
    RecordProperty("kill_points", kills);
    EXPECT_GT(kills, 5);
  }

  // One run as the workflow makes it: the installed check, then the route when it says no.
  void run_again() {
    ai_tool_helper::ProductSteps steps;
    auto info = steps.query_installed(AiToolId::Claude);
    ASSERT_TRUE(info) << info.error().message;
    if (info->installed) return;
    auto installed = ai_tool_helper::install_claude(package_, {git_});
    ASSERT_TRUE(installed) << installed.error().message << "\n" << log_.text();
  }

  // Runs the route in a child that ends as a kill would at its `kill_at`-th counted step. True
  // when it was ended there, false when the route ran to its end first.
  bool run_killed_at(int kill_at) {
    const knt::test::ChildEnd end = knt::test::run_killed_at(kill_at, counted, [this] {
      return static_cast<bool>(ai_tool_helper::install_claude(package_, {git_}));
    });
    EXPECT_NE(end, knt::test::ChildEnd::Failed) << "the route failed without a kill at step " << kill_at;
    return end == knt::test::ChildEnd::Killed;
  }

  std::optional<knt::test::ConfigHost> host_;
  DependencyPackage git_;
  std::string package_;
  bool older_runtime_ = false;
};

TEST_F(ClaudeKillTest, ARunAfterAKillAtAnyStepFinishesTheInstall) {
  expect_every_kill_finished();
}

// An earlier finished install's runtime 2.1.29 (with the record of that install, the package
// since removed) stays beside the new one; it must not make a killed run's install count as
// finished: the next run puts 2.1.30 in place, enables VirtualMachinePlatform
// and removes the killed run's copy, as a run without a kill does.
TEST_F(ClaudeKillTest, AnOlderRuntimeDoesNotFinishAKilledRun) {
  set_features("Disabled");
  older_runtime_ = true;
  expect_every_kill_finished();
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::claude
