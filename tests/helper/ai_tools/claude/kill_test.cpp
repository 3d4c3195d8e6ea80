// A helper killed anywhere in the Claude route's elevated step or runtime copy: the next run,
// which asks the installed check first as every run does, finishes the install, and the runtime
// folders are byte for byte the ones a run without a kill leaves. The kill is a child process of the
// test that ends at once (no clean-up runs) at its n-th rename, program start, or file or folder
// creation or file commit under the runtime folder or for the result file, for every n until a
// run gets through.
#include <vector>

#include "runs_fixture.h"
#include "support/killed_child.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

using Operation = platform::file_faults::Operation;
using test::Installed;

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

class ClaudeKillTest : public test::RunsFixture {
 protected:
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

  // Runs the route in a child that ends as a kill would at its `kill_at`-th counted step. True
  // when it was ended there, false when the route ran to its end first.
  bool run_killed_at(int kill_at) {
    const knt::test::ChildEnd end = knt::test::run_killed_at(kill_at, counted, [this] { return route(); });
    EXPECT_NE(end, knt::test::ChildEnd::Failed) << "the route failed without a kill at step " << kill_at;
    return end == knt::test::ChildEnd::Killed;
  }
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
