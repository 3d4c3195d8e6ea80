// Two helpers on one machine: while the first waits at one of its file changes under
// %LOCALAPPDATA%\Programs, a second installs Codex to its end; then the first goes on. A first
// run whose copy cannot move in because the second's whole copy of the same version stands there
// takes that copy as its own and removes its work and the copy it moved aside; any other folder
// in the way still fails it. Or the two take turns, each waiting at one of its steps, so that one
// run's look at the install root and its move meet the other's move in between; and a staging
// folder the other removes as empty is made again.
#include <functional>

#include "ai_tools/codex/portable/retry.h"
#include "helper/ai_tools/codex/portable/portable_fixture.h"
#include "support/second_run.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

namespace fs = std::filesystem;
using Operation = platform::file_faults::Operation;
using Installed = common::Expected<void, AiToolsError>;

class PortableSideBySideTest : public PortableFixture {
 protected:
  void SetUp() override {
    PortableFixture::SetUp();
    // A folder moved aside is judged by the instant in its name: a real one, so that this
    // process, which started before it, counts as its running owner.
    clock_->set_now(std::chrono::system_clock::now());
    knt::test::write_codex_package(host(package_path_));
  }

  // The second helper's run of the route, under its own operation id and, as another process
  // would, with its own token.
  bool second_install(const PortableInstallRequest& what) {
    clock_->advance(std::chrono::milliseconds(1));
    const auto second = trace::CodexInstallTrace::start("helper-second");
    return static_cast<bool>(install_portable(what, second, not_running));
  }

  // The first run, with `second` run right before its `pause_at`-th change under Programs
  // (counted by `counted`); false when it ended before that change.
  bool first_with_second(Installed& first, int pause_at, const knt::test::CountedStep& counted,
                         const std::function<void()>& second) {
    return knt::test::run_with_second_at(
        pause_at, counted, [&] { first = install(request(), not_running); }, second);
  }

  // The first run's commit: its payload is about to move into the install root.
  static bool first_commit(Operation operation, std::string_view where) {
    return operation == Operation::Move && where.ends_with("\\payload");
  }

  // A run's backup: the copy in place is about to move aside.
  bool backup_move(Operation operation, std::string_view where) const {
    return operation == Operation::Move && where == root_;
  }

  // The file steps of the swap: folders moved under Programs, and folders made or removed there
  // (the last step of a removal: the folder itself goes): the install root, a copy moved aside,
  // a work folder, the staging folder. What a run makes inside its own work folder is its alone.
  bool swap_step(Operation operation, std::string_view where) const {
    if (!under_programs(where)) return false;
    if (operation == Operation::Move) return true;
    const std::string parent = platform::path::parent(where);
    return (operation == Operation::Delete || operation == Operation::CreateDirectory) &&
           (parent == host_parent_windows() || parent.ends_with("\\.lumivane-codex-staging"));
  }

  std::string host_parent_windows() const { return platform::path::parent(root_); }

  // The trace lines of the first run only.
  std::vector<std::string> first_events(std::string_view phase_event) const {
    std::vector<std::string> out;
    for (std::string& line : events(phase_event)) {
      if (line.find("operation_id=" + trace_.operation_id + " ") != std::string::npos) {
        out.push_back(std::move(line));
      }
    }
    return out;
  }
};

// The first run has moved the earlier Codex aside; the second installs the same version into the
// empty place and ends. The first's commit then finds that whole copy: it keeps it, removes its
// own work folder and the earlier copy, and succeeds.
TEST_F(PortableSideBySideTest, FirstRunTakesTheSecondsWholeCopyOfTheSameVersion) {
  reset(Start::PreviousVersion);
  Installed first;
  bool second_ok = false;
  uint64_t second_copy = 0;
  ASSERT_TRUE(first_with_second(first, 1, first_commit, [&] {
    second_ok = second_install(request());
    second_copy = knt::test::host_entry_id(host_root());
  }));
  ASSERT_TRUE(second_ok) << log_.text();
  ASSERT_TRUE(first) << first.error().code << "\n" << log_.text();

  EXPECT_EQ(knt::test::host_entry_id(host_root()), second_copy)
      << "the second run's copy stays in place";
  EXPECT_EQ(read(host_root() / ".corvanta-portable"), "26.2.0.0");
  EXPECT_EQ(read(host_root() / "Codex.exe"), "\x7f" "ELF codex stand-in");
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "no work folder, no copy moved aside";
  const auto found = first_events("phase=portable_commit event=found_whole_install");
  ASSERT_EQ(found.size(), 1u) << log_.text();
  EXPECT_NE(found[0].find("detail=install_root=" + root_ + " version=26.2.0.0 commit_error="),
            std::string::npos)
      << found[0];
  EXPECT_EQ(first_events("event=failed"), std::vector<std::string>{});
  EXPECT_EQ(first_events("phase=portable_rollback"), std::vector<std::string>{});
  // Both removals are logged: the earlier copy this run moved aside, and its work folder.
  const auto removed = first_events("phase=portable_cleanup event=completed");
  ASSERT_EQ(removed.size(), 2u) << log_.text();
  EXPECT_TRUE(removed[0].ends_with("reason=remove successful rollback")) << removed[0];
  EXPECT_NE(removed[0].find("\\Codex.rollback-"), std::string::npos) << removed[0];
  EXPECT_TRUE(removed[1].ends_with("reason=remove successful staging")) << removed[1];
  EXPECT_EQ(first_events("phase=workflow event=completed").size(), 1u);
}

// Only a whole copy of the very version the first run brings counts: another version, or a copy
// without its marker or with an empty executable, still fails the first run as before, and the
// folder in the way stays as it is.
TEST_F(PortableSideBySideTest, AnyOtherFolderInTheWayStillFailsTheCommit) {
  struct Case {
    std::string what;
    std::function<void()> in_the_way;
  };
  const auto partial = [this](bool marker, const std::string& exe) {
    return [this, marker, exe] {
      knt::test::write_host_file(host_root() / "AppxManifest.xml", knt::test::codex_manifest());
      knt::test::write_host_file(host_root() / "Codex.exe", exe);
      if (marker) knt::test::write_host_file(host_root() / ".corvanta-portable", "26.2.0.0");
    };
  };
  const std::vector<Case> cases = {
      {"another version",
       [this] {
         PortableInstallRequest newer =
             request(knt::test::codex_manifest("app\\Codex.exe", "26.3.0.0"));
         newer.identity_version = "26.3.0.0";
         EXPECT_TRUE(second_install(newer));
       }},
      {"no route marker", partial(false, "exe")},
      {"empty executable", partial(true, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(Start::PreviousVersion);
    const size_t failed_before = first_events("phase=portable_commit event=failed").size();
    Installed first;
    knt::test::HostTree in_place;
    ASSERT_TRUE(first_with_second(first, 1, first_commit, [&] {
      c.in_the_way();
      in_place = knt::test::read_host_tree(host_root());
    }));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, "CODEX_PORTABLE_INSTALL_FAILED");
    EXPECT_EQ(first_events("phase=portable_commit event=failed").size(), failed_before + 1);
    EXPECT_EQ(first_events("event=found_whole_install"), std::vector<std::string>{});
    EXPECT_EQ(knt::test::tree_differences(knt::test::read_host_tree(host_root()), in_place),
              std::vector<std::string>{});
  }
}

// Wherever the first run waits, both runs succeed and Programs holds, name for name and byte for
// byte, what one run alone leaves: no work folder, no copy moved aside.
TEST_F(PortableSideBySideTest, TwoRunsLeaveWhatOneRunLeavesWhereverTheFirstWaits) {
  const knt::test::CountedStep counted = [this](Operation, std::string_view where) {
    return under_programs(where);
  };
  const std::pair<Start, std::string> starts[] = {
      {Start::Nothing, "first_install"},
      {Start::PreviousVersion, "update"},
      {Start::BrokenCopy, "repair"}};
  for (const auto& [start, what] : starts) {
    SCOPED_TRACE(what);
    reset(start);
    ASSERT_TRUE(install(request(), not_running)) << log_.text();
    const knt::test::HostTree clean = knt::test::read_host_tree(host_parent());
    ASSERT_EQ(knt::test::host_names(host_parent()), std::vector<std::string>{"Codex"});
    const int pauses = knt::test::pause_everywhere(
        counted,
        {.reset = [&, start = start] { reset(start); },
         .first = [this] { return static_cast<bool>(install(request(), not_running)); },
         .second = [this] { return second_install(request()); }},
        host_parent(), clean);
    RecordProperty("pause_points_" + what, pauses);
    EXPECT_GT(pauses, 10);
    if (HasFailure()) return;
  }
}

// The first run has made the staging folder and is about to make its work folder in it; the
// second finds that folder empty, removes it, installs and ends. The first makes the staging
// folder again and succeeds; Programs holds what one run leaves.
TEST_F(PortableSideBySideTest, AStagingFolderRemovedBeforeTheWorkFolderIsMadeAgain) {
  const knt::test::CountedStep making_work = [](Operation operation, std::string_view where) {
    return operation == Operation::CreateDirectory &&
           where.find("\\.lumivane-codex-staging\\install-") != std::string_view::npos;
  };
  for (const Start start : {Start::Nothing, Start::PreviousVersion}) {
    reset(start);
    Installed first;
    bool second_ok = false;
    bool staging_removed = false;
    ASSERT_TRUE(first_with_second(first, 1, making_work, [&] {
      second_ok = second_install(request());
      staging_removed = !fs::exists(host_parent() / ".lumivane-codex-staging");
    })) << "the first run made its staging and work folders in one step, with no pause between";
    ASSERT_TRUE(second_ok) << log_.text();
    ASSERT_TRUE(staging_removed) << "the second run removed the empty staging folder";
    ASSERT_TRUE(first) << first.error().code << "\n" << log_.text();
    EXPECT_EQ(read(host_root() / ".corvanta-portable"), "26.2.0.0");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// A repair or an update: the first run has looked at the install root and is about to move it
// aside when the second moves it aside itself and waits before its commit. The first's move finds
// the root gone: it looks again, finds no copy there, and puts its own in without a backup. The
// second's commit then finds the first's whole copy of the same version and takes it. Both end
// with success, nobody is told to close a running Codex, and Programs holds what one run leaves.
TEST_F(PortableSideBySideTest, AMoveAsideThatFindsTheRootGoneLooksAgain) {
  const std::pair<Start, std::string> starts[] = {{Start::BrokenCopy, "repair"},
                                                  {Start::PreviousVersion, "update"}};
  for (const auto& [start, what] : starts) {
    SCOPED_TRACE(what);
    reset(Start::Nothing);
    ASSERT_TRUE(install(request(), not_running));
    const knt::test::HostTree clean = knt::test::read_host_tree(host_parent());
    reset(start);
    const size_t gone_before = first_events("phase=portable_backup event=source_gone").size();
    // The first waits at its backup; the second at its second move, its commit.
    const knt::test::CountedStep counted = [this](Operation operation, std::string_view where) {
      return operation == Operation::Move &&
             (knt::test::in_second_run() || backup_move(operation, where));
    };
    Installed first;
    bool second_ok = false;
    const knt::test::TurnsTaken taken = knt::test::run_in_turns(
        {.first_pause = 1, .second_pause = 2}, counted,
        [&] { first = install(request(), not_running); },
        [&] { second_ok = second_install(request()); });
    ASSERT_TRUE(taken.first_paused && taken.second_paused);
    ASSERT_TRUE(first) << first.error().code << "\n" << log_.text();
    ASSERT_TRUE(second_ok) << log_.text();
    EXPECT_EQ(first_events("phase=portable_backup event=source_gone").size(), gone_before + 1);
    EXPECT_EQ(knt::test::tree_differences(knt::test::read_host_tree(host_parent()), clean),
              std::vector<std::string>{});
    EXPECT_EQ(events("event=failed"), std::vector<std::string>{});
  }
}

// The first run's move aside finds the root gone, and by its second look the second run has put
// its whole copy of the same version there: the first takes that copy instead of moving it aside
// and ends with success, with the second's copy in place.
TEST_F(PortableSideBySideTest, ALookAgainThatFindsTheSecondsWholeCopyTakesIt) {
  reset(Start::PreviousVersion);
  bool second_ok = false;
  uint64_t second_copy = 0;
  bool first_move_seen = false;
  platform::file_faults::set_hook([&](Operation operation, std::string_view where) -> uint32_t {
    if (first_move_seen || !backup_move(operation, where)) return 0;
    first_move_seen = true;
    second_ok = second_install(request());
    second_copy = knt::test::host_entry_id(host_root());
    return 2;  // the root was gone at the instant of the move
  });
  const Installed first = install(request(), not_running);
  platform::file_faults::set_hook({});
  ASSERT_TRUE(second_ok) << log_.text();
  ASSERT_TRUE(first) << first.error().code << "\n" << log_.text();
  EXPECT_EQ(knt::test::host_entry_id(host_root()), second_copy);
  EXPECT_EQ(first_events("phase=portable_backup event=found_whole_install").size(), 1u);
  EXPECT_EQ(first_events("phase=portable_commit"), std::vector<std::string>{});
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A folder to clean up that another run removes right before this removal's first deletion in it
// (the whole folder, or only the entry about to go) is removed: the cleanup completes without a
// warning, and a removal of a folder already gone succeeds.
TEST_F(PortableSideBySideTest, ACleanupThatFindsItsFolderGoneIsDone) {
  const std::string folder = host_parent_windows() + "\\.lumivane-codex-staging\\install-1-5";
  for (const bool whole_folder : {true, false}) {
    SCOPED_TRACE(whole_folder ? "the whole folder" : "one entry");
    reset(Start::Nothing);
    knt::test::write_host_file(host(folder) / "payload" / "Codex.exe", "new");
    knt::test::write_host_file(host(folder) / "extracted" / "app" / "Codex.exe", "new");
    platform::file_faults::set_hook([&](Operation operation, std::string_view where) -> uint32_t {
      if (operation != Operation::Delete || !where.starts_with(folder)) return 0;
      platform::file_faults::set_hook({});
      fs::remove_all(whole_folder ? host(folder) : host(std::string(where)));
      return 0;
    });
    cleanup_temporary_directory(folder, "failed preparation", trace_);
    platform::file_faults::set_hook({});
    EXPECT_FALSE(fs::exists(host(folder)));
    EXPECT_EQ(events("phase=portable_cleanup event=failed"), std::vector<std::string>{});
  }
  EXPECT_EQ(events("phase=portable_cleanup event=completed").size(), 2u);
  EXPECT_TRUE(remove_dir_with_retry(folder, "remove", trace_));
}

// Wherever each of two runs waits at a file step of its swap (the first at its i-th, then the
// second at its j-th, then both on to their ends), both succeed and Programs holds what one run
// alone leaves; so, too, when both start after a run killed between its two moves (its copy of
// the earlier version moved aside, its work folder left), whose copy both put back.
TEST_F(PortableSideBySideTest, TwoRunsTakingTurnsLeaveWhatOneRunLeaves) {
  const knt::test::CountedStep counted = [this](Operation operation, std::string_view where) {
    return swap_step(operation, where);
  };
  const auto killed_between_moves = [this] {
    reset(Start::PreviousVersion);
    // Process 1 is no process of this machine: its folders have no running owner.
    fs::rename(host_root(), host_parent() / "Codex.rollback-1-5");
    knt::test::write_host_file(
        host_parent() / ".lumivane-codex-staging" / "install-1-5" / "payload" / "Codex.exe", "new");
  };
  const std::vector<std::pair<std::string, std::function<void()>>> starts = {
      {"first_install", [this] { reset(Start::Nothing); }},
      {"update", [this] { reset(Start::PreviousVersion); }},
      {"repair", [this] { reset(Start::BrokenCopy); }},
      {"after_a_kill", killed_between_moves}};
  for (const auto& [what, start] : starts) {
    SCOPED_TRACE(what);
    start();
    ASSERT_TRUE(install(request(), not_running)) << log_.text();
    const knt::test::HostTree clean = knt::test::read_host_tree(host_parent());
    ASSERT_EQ(knt::test::host_names(host_parent()), std::vector<std::string>{"Codex"});
    const int pairs = knt::test::take_turns_everywhere(
        counted,
        {.reset = start,
         .first = [this] { return static_cast<bool>(install(request(), not_running)); },
         .second = [this] { return second_install(request()); }},
        host_parent(), clean);
    RecordProperty("turn_pairs_" + what, pairs);
    EXPECT_GT(pairs, 10);
    EXPECT_EQ(events("event=rollback_restore_failed"), std::vector<std::string>{});
    EXPECT_EQ(events("event=leftover_remove_failed"), std::vector<std::string>{});
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::portable
