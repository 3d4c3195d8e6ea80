// A portable install killed anywhere: before each of its file changes under
// %LOCALAPPDATA%\Programs (folder and file creations, writes, renames, deletions), in a forked
// child that ends at once. The next run asks the installed check first, as every helper run
// does, and installs when it says no; afterwards Programs holds, name for name and byte for
// byte, what a run without a kill leaves: no work folder, no copy moved aside.
#include <vector>

#include "ai_tools/ai_tool_helper/product_steps.h"
#include "helper/ai_tools/codex/portable/portable_fixture.h"
#include "support/host_files.h"
#include "support/killed_child.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

namespace fs = std::filesystem;
using Operation = platform::file_faults::Operation;

class PortableKillTest : public PortableFixture {
 protected:
  // One helper run: the installed check, then the route when it says no.
  void run_again() {
    ai_tool_helper::ProductSteps steps;
    auto info = steps.query_installed(AiToolId::ChatGptCodex);
    ASSERT_TRUE(info) << info.error().message;
    if (info->installed) return;
    auto installed = install(request(), not_running);
    ASSERT_TRUE(installed) << installed.error().code << "\n" << log_.text();
  }

  // Kills a run from `start` at every counted step in turn, each followed by a run to the end;
  // returns the number of steps killed at.
  int kill_everywhere(Start start, const knt::test::HostTree& clean) {
    int kills = 0;
    for (int kill_at = 1; kill_at < 500; ++kill_at) {
      SCOPED_TRACE("killed at step " + std::to_string(kill_at));
      reset(start);
      const knt::test::ChildEnd end = knt::test::run_killed_at(
          kill_at, [this](Operation, std::string_view where) { return under_programs(where); },
          [this] { return static_cast<bool>(install(request(), not_running)); });
      if (end != knt::test::ChildEnd::Killed) {
        EXPECT_EQ(end, knt::test::ChildEnd::Finished);
        break;
      }
      ++kills;
      run_again();
      EXPECT_EQ(knt::test::tree_differences(knt::test::read_host_tree(host_parent()), clean),
                std::vector<std::string>{});
      if (HasFailure()) break;
    }
    return kills;
  }
};

TEST_F(PortableKillTest, ARunAfterAKillAtAnyStepLeavesWhatACleanRunLeaves) {
  knt::test::write_codex_package(host(package_path_));
  for (const Start start : {Start::Nothing, Start::BrokenCopy}) {
    const std::string what = start == Start::Nothing ? "first_install" : "repair";
    SCOPED_TRACE(what);
    reset(start);
    run_again();
    const knt::test::HostTree clean = knt::test::read_host_tree(host_parent());
    ASSERT_EQ(knt::test::host_names(host_parent()), std::vector<std::string>{"Codex"});
    ASSERT_EQ(clean.at("Codex/.corvanta-portable"), "26.2.0.0");
    const int kills = kill_everywhere(start, clean);
    RecordProperty("kill_points_" + what, kills);
    EXPECT_GT(kills, 10);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::portable
