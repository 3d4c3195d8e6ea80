#include "ai_tools/codex/portable/recovery.h"

#include <chrono>
#include <map>

#include "helper/ai_tools/codex/portable/portable_fixture.h"
#include "platform/process_id.h"
#include "support/host_files.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // path below Programs -> content

// A copy as the route leaves it, under `folder` (a name below Programs).
Files whole_copy(const std::string& folder, const std::string& version) {
  return {{folder + "/Codex.exe", "exe " + version},
          {folder + "/AppxManifest.xml", knt::test::codex_manifest()},
          {folder + "/.corvanta-portable", version}};
}

// The parts together; a later part's file replaces an earlier one's.
Files merged(std::initializer_list<Files> parts) {
  Files all;
  for (const Files& part : parts) {
    for (const auto& [relative, content] : part) all.insert_or_assign(relative, content);
  }
  return all;
}

// The name of a rollback folder of process `pid`, named at `ns` nanoseconds after 1970.
std::string rollback(uint32_t pid, long long ns) {
  return "Codex.rollback-" + std::to_string(pid) + "-" + std::to_string(ns);
}

// Now on the real clock: the instant a live run names its folders at.
long long real_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class RecoveryTest : public PortableFixture {
 protected:
  void place(const Files& files) {
    for (const auto& [relative, content] : files) {
      knt::test::write_host_file(host_parent() / relative, content);
    }
  }

  // The files below Programs (folders only through the files they hold).
  Files files() const {
    Files found;
    for (const auto& [relative, content] : knt::test::read_host_tree(host_parent())) {
      if (content != "<dir>") found[relative] = content;
    }
    return found;
  }
};

// Process 1 runs on the host but is no process of this machine: its folders have no owner.
TEST_F(RecoveryTest, DeadOwnersCopiesGoOrComeBackAndLiveOnesStay) {
  const uint32_t own = platform::current_process_id();
  const long long now = real_now_ns();
  const Files work = {{".lumivane-codex-staging/install-1-5/extracted/app/Codex.exe", "new exe"}};
  struct Case {
    std::string what;
    Files before;
    Files after;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"killed while cleaning up after the swap: the copy in place is whole",
       merged({whole_copy("Codex", "2"), whole_copy(rollback(1, 5), "1"), work}),
       whole_copy("Codex", "2"),
       {"leftover_removed", "leftover_removed"}},
      {"killed between the two moves: the copy moved aside goes back",
       merged({whole_copy(rollback(1, 5), "1"), work}),
       whole_copy("Codex", "1"),
       {"rollback_restored", "leftover_removed"}},
      {"two copies moved aside: the newer goes back, the older goes",
       merged({whole_copy(rollback(1, 9), "new"), whole_copy(rollback(1, 5), "old")}),
       whole_copy("Codex", "new"),
       {"rollback_restored", "leftover_removed"}},
      {"a folder in place that is not whole keeps the copy moved aside",
       merged({{{"Codex/Codex.exe", "exe"}}, whole_copy(rollback(1, 5), "1")}),
       merged({{{"Codex/Codex.exe", "exe"}}, whole_copy(rollback(1, 5), "1")}),
       {}},
      {"an empty executable is not whole",
       merged({whole_copy("Codex", "2"), {{"Codex/Codex.exe", ""}}, whole_copy(rollback(1, 5), "1")}),
       merged({whole_copy("Codex", "2"), {{"Codex/Codex.exe", ""}}, whole_copy(rollback(1, 5), "1")}),
       {}},
      {"a live run's copy stays while nothing is in place",
       whole_copy(rollback(own, now), "1"),
       whole_copy(rollback(own, now), "1"),
       {}},
      {"a live run's copy stays beside a whole copy",
       merged({whole_copy("Codex", "2"), whole_copy(rollback(own, now), "1")}),
       merged({whole_copy("Codex", "2"), whole_copy(rollback(own, now), "1")}),
       {}},
      {"this process's id, named before it started: an earlier process's copy",
       merged({whole_copy("Codex", "2"), whole_copy(rollback(own, 7), "1")}),
       whole_copy("Codex", "2"),
       {"leftover_removed"}},
      {"names of another shape are not the route's",
       merged({whole_copy("Codex.rollback-1", "1"), whole_copy("Codex.rollback-1-x", "1")}),
       merged({whole_copy("Codex.rollback-1", "1"), whole_copy("Codex.rollback-1-x", "1")}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host_parent());
    place(c.before);
    std::vector<std::string> events;
    for (const RecoveryStep& step : recover_interrupted_installs(root_)) {
      EXPECT_FALSE(step.failed) << step.detail;
      events.push_back(step.event);
    }
    EXPECT_EQ(files(), c.after);
    EXPECT_EQ(events, c.events);
    // The staging folder goes with its last work folder.
    EXPECT_FALSE(fs::exists(host_parent() / ".lumivane-codex-staging"));
  }
}

// A later install puts a whole copy in place; the copy a killed run moved aside then goes.
TEST_F(RecoveryTest, AnInstallOverAFolderThatIsNotWholeRemovesTheCopyMovedAside) {
  knt::test::write_codex_package(host(package_path_));
  place(merged({{{"Codex/Codex.exe", "exe"}}, whole_copy(rollback(1, 5), "1")}));
  auto installed = install(request());
  ASSERT_TRUE(installed) << log_.text();
  EXPECT_EQ(knt::test::host_names(host_parent()), std::vector<std::string>{"Codex"});
  EXPECT_EQ(read(host_root() / ".corvanta-portable"), "26.2.0.0");
  const auto removed = events("phase=portable_install event=leftover_removed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_TRUE(removed[0].ends_with("detail=path=" + root_ + ".rollback-1-5")) << removed[0];
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::portable
