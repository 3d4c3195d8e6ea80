// Two helpers installing Claude on one machine. While the first waits at one of its steps under
// the runtime folder (a runtime file copied, the copy moved into place, the record of the
// finished route), a second installs Claude to its end; both succeed and the machine holds what
// one run leaves; so, too, when the two take turns, each waiting at one of its steps. And a first
// run killed at such a step after the second finished: the copy it
// left cannot be swept by the second, whose sweep counts it as a running helper's; a later run
// that finds Claude installed sweeps it instead.
#include <vector>

#include "runs_fixture.h"
#include "support/second_run.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

using Operation = platform::file_faults::Operation;
using test::Installed;
using test::kVersions;

// The steps of the runtime copy and of the record: files created, committed and removed, and
// moves, under the runtime folder.
bool runtime_step(Operation operation, std::string_view path) {
  return (operation == Operation::Create || operation == Operation::CreateDirectory ||
          operation == Operation::Commit || operation == Operation::Move ||
          operation == Operation::Delete) &&
         path.starts_with(std::string(kVersions) + "\\");
}

class ClaudeSideBySideTest : public test::RunsFixture {
 protected:
  // The state after one run alone on a fresh machine.
  Installed clean_state() {
    reset_machine();
    run_again();
    Installed clean = installed_state();
    EXPECT_TRUE(clean.versions.contains("2.1.30/claude.exe"));
    return clean;
  }
};

TEST_F(ClaudeSideBySideTest, TwoRunsLeaveWhatOneRunLeavesWhereverTheFirstWaits) {
  const Installed clean = clean_state();
  ASSERT_FALSE(HasFailure());
  const int pauses = knt::test::pause_everywhere(
      runtime_step,
      {.reset = [this] { reset_machine(); },
       .first = [this] { return workflow_run(); },
       .second = [this] { return workflow_run(); }},
      machine_.host(kVersions), clean.versions);
  RecordProperty("pause_points", pauses);
  EXPECT_GT(pauses, 3);
  EXPECT_EQ(installed_state(), clean);
}

// Over an earlier finished install, whose record both runs remove first: wherever each of two runs
// waits at a runtime step (the first at its i-th, then the second at its j-th, then both on to
// their ends), both succeed and the machine holds what one run leaves. A removal of the record
// that another run made first is no failure.
TEST_F(ClaudeSideBySideTest, TwoRunsTakingTurnsLeaveWhatOneRunLeaves) {
  older_runtime_ = true;
  const Installed clean = clean_state();
  ASSERT_FALSE(HasFailure());
  const int pairs = knt::test::take_turns_everywhere(
      runtime_step,
      {.reset = [this] { reset_machine(); },
       .first = [this] { return workflow_run(); },
       .second = [this] { return workflow_run(); }},
      machine_.host(kVersions), clean.versions);
  RecordProperty("turn_pairs", pairs);
  EXPECT_GT(pairs, 10);
  EXPECT_EQ(installed_state(), clean);
}

// The first run is killed at each step of its runtime copy right after the second installed
// Claude to its end beside it; a third run, which finds Claude installed, leaves the runtime
// folder as one clean run does: no copy of the killed run stays.
TEST_F(ClaudeSideBySideTest, AKilledRunsCopyGoesEvenWhenAnotherRunFinishedFirst) {
  const Installed clean = clean_state();
  ASSERT_FALSE(HasFailure());
  int kills = 0;
  for (int kill_at = 1; kill_at < 100; ++kill_at) {
    SCOPED_TRACE("killed at step " + std::to_string(kill_at));
    reset_machine();
    const knt::test::ChildEnd end = knt::test::run_killed_after_second_at(
        kill_at, runtime_step, [this] { return workflow_run(); },
        [this] { return workflow_run(); });
    ASSERT_NE(end, knt::test::ChildEnd::Failed);
    if (end != knt::test::ChildEnd::Killed) break;
    ++kills;
    run_again();
    const Installed got = installed_state();
    EXPECT_EQ(knt::test::tree_differences(got.versions, clean.versions), std::vector<std::string>{});
    EXPECT_EQ(got, clean);
    if (HasFailure()) break;
  }
  RecordProperty("kill_points", kills);
  EXPECT_GT(kills, 3);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::claude
