// Two helpers on one machine place the same bundle: while the first waits at one of its file
// changes in the Codex home, a second places the bundle to its end; then the first goes on. A
// first run whose skill cannot move in because the second's copy of the same skill and bundle
// stands there takes that copy as placed and removes the earlier skill it had set aside; any
// other folder in the way still fails it. Or the two take turns, each waiting at one of its
// steps, so that one run's look at a skill folder and its move (or removal) meet the other's.
#include <functional>

#include "platform/file_faults.h"
#include "platform/paths.h"
#include "skills_fixture.h"
#include "support/host_files.h"
#include "support/second_run.h"

namespace lumivane_lib::ai_tools::codex::default_skills::testing {
namespace {

using Operation = platform::file_faults::Operation;

class SkillsSideBySideTest : public SkillsTest {
 protected:
  SkillsSideBySideTest()
      : old_zip_(make_zip({{"image2/SKILL.md", "# image2, old\n"},
                           {"seedance/SKILL.md", "# seedance, old\n"}})),
        zip_(make_zip({{"image2/", ""},
                       {"image2/SKILL.md", "# image2\n"},
                       {"image2/scripts/run.py", "print(2)\n"},
                       {"seedance/SKILL.md", "# seedance\n"}})),
        other_zip_(make_zip({{"image2/SKILL.md", "# image2, other build\n"},
                             {"seedance/SKILL.md", "# seedance\n"}})),
        obsolete_zip_(make_zip({{"image2/SKILL.md", "# image2, old\n"},
                                {"old-skill/SKILL.md", "# old\n"},
                                {"seedance/SKILL.md", "# seedance, old\n"}})) {}

  static SkillBundle bundle(const std::string& zip) {
    return {.zip = bytes_of(zip), .skills = {"image2", "seedance"}, .max_entries = 8,
            .removes_obsolete = true};
  }

  // What the Codex home holds before a run: nothing, the skills of an earlier bundle, or those
  // of an earlier bundle that also held a skill the new one no longer has.
  enum class Start { Nothing, EarlierBundle, ObsoleteSkill };

  void reset(Start start) {
    fs::remove_all(skills_host());
    if (start == Start::EarlierBundle) {
      ASSERT_TRUE(install_bundle(skills_, bundle(old_zip_)).ok());
    }
    if (start == Start::ObsoleteSkill) {
      SkillBundle earlier = bundle(obsolete_zip_);
      earlier.skills = {"image2", "old-skill", "seedance"};
      ASSERT_TRUE(install_bundle(skills_, earlier).ok());
    }
  }

  // The steps that change which folder stands where in the skills folder: folders made there,
  // moves, and removals (of a skill, a backup or a staging folder, file by file). What a run
  // makes inside its own staging folder is its alone.
  bool placement_step(Operation operation, std::string_view where) const {
    if (!where.starts_with(skills_ + "\\")) return false;
    if (operation == Operation::CreateDirectory) return platform::path::parent(where) == skills_;
    return operation == Operation::Move || operation == Operation::Delete;
  }

  // The first run's placement of image2: its staged copy is about to move into place.
  static bool first_image2_move_in(Operation operation, std::string_view where) {
    return operation == Operation::Move && where.ends_with("\\image2") &&
           where.find(".lumivane-skills-") != std::string_view::npos;
  }

  // The first run of `zip_`, with `second` run right before its `pause_at`-th counted change.
  bool first_with_second(TextResult& first, int pause_at, const knt::test::CountedStep& counted,
                         const std::function<void()>& second) {
    return knt::test::run_with_second_at(
        pause_at, counted, [&] { first = install_bundle(skills_, bundle(zip_)); }, second);
  }

  // The two runs take turns from `start`: the first waits at its first `first_step`, the second
  // at its second move of image2 (its own in). Both succeed, the skills folder holds what one run
  // alone leaves from `clean_start`, and the second takes the first's image2 as placed.
  void expect_turns_end_clean(const std::function<void()>& clean_start,
                              const std::function<void()>& start,
                              const knt::test::CountedStep& first_step) {
    clean_start();
    ASSERT_TRUE(install_bundle(skills_, bundle(zip_)).ok());
    const knt::test::HostTree clean = knt::test::read_host_tree(skills_host());
    start();
    const knt::test::CountedStep counted = [&](Operation operation, std::string_view where) {
      if (!knt::test::in_second_run()) return first_step(operation, where);
      return operation == Operation::Move && where.ends_with("\\image2");
    };
    TextResult first;
    TextResult second;
    const knt::test::TurnsTaken taken = knt::test::run_in_turns(
        {.first_pause = 1, .second_pause = 2}, counted,
        [&] { first = install_bundle(skills_, bundle(zip_)); },
        [&] { second = install_bundle(skills_, bundle(zip_)); });
    ASSERT_TRUE(taken.first_paused && taken.second_paused);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(knt::test::tree_differences(knt::test::read_host_tree(skills_host()), clean),
              std::vector<std::string>{});
    EXPECT_EQ(log_.messages_starting("codex_default_skills found_current name=image2").size(), 1u);
  }

  std::string old_zip_;
  std::string zip_;
  std::string other_zip_;
  std::string obsolete_zip_;
};

// The first run has set the earlier image2 aside; the second places the same bundle into the
// empty place and ends. The first then keeps the second's image2, removes the earlier one and
// places the rest of the bundle.
TEST_F(SkillsSideBySideTest, FirstRunTakesTheSecondsCopyOfTheSameSkill) {
  reset(Start::EarlierBundle);
  TextResult first;
  bool second_ok = false;
  uint64_t second_copy = 0;
  ASSERT_TRUE(first_with_second(first, 1, first_image2_move_in, [&] {
    second_ok = install_bundle(skills_, bundle(zip_)).ok();
    second_copy = knt::test::host_entry_id(skills_host() / "image2");
  }));
  ASSERT_TRUE(second_ok) << log_.text();
  ASSERT_TRUE(first.ok()) << first.error();

  EXPECT_EQ(knt::test::host_entry_id(skills_host() / "image2"), second_copy);
  EXPECT_EQ(read_bytes(skills_host() / "image2" / "scripts" / "run.py"), "print(2)\n");
  EXPECT_EQ(read_bytes(skills_host() / "seedance" / "SKILL.md"), "# seedance\n");
  // No backup of the earlier image2 and no staging folder are left.
  EXPECT_EQ(names_in(skills_host()), (std::vector<std::string>{"image2", "seedance"}));
  EXPECT_EQ(log_.messages_starting("codex_default_skills found_current name=image2 path=" +
                                   skills_ + "\\image2").size(), 1u);
  EXPECT_EQ(log_.messages_starting("codex_default_skills backup_cleanup_failed").size(), 0u);
}

// Only the same skill of the same bundle counts: another bundle's image2, or a folder of the
// user's, still fails the first run as before, and stays as it is.
TEST_F(SkillsSideBySideTest, AnyOtherFolderInTheWayStillFailsThePlacement) {
  struct Case {
    std::string what;
    std::function<void()> in_the_way;
  };
  const std::vector<Case> cases = {
      {"another bundle", [this] { EXPECT_TRUE(install_bundle(skills_, bundle(other_zip_)).ok()); }},
      {"a folder of the user",
       [this] { write_bytes(skills_host() / "image2" / "mine.txt", "mine"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(Start::EarlierBundle);
    TextResult first;
    knt::test::HostTree in_place;
    ASSERT_TRUE(first_with_second(first, 1, first_image2_move_in, [&] {
      c.in_the_way();
      in_place = knt::test::read_host_tree(skills_host() / "image2");
    }));
    ASSERT_FALSE(first.ok());
    EXPECT_TRUE(first.error().starts_with("install skill image2 at " + skills_ + "\\image2: "))
        << first.error();
    EXPECT_EQ(knt::test::tree_differences(knt::test::read_host_tree(skills_host() / "image2"),
                                          in_place),
              std::vector<std::string>{});
  }
  EXPECT_EQ(log_.messages_starting("codex_default_skills found_current").size(), 0u);
}

// Wherever the first run waits, both runs succeed and the Codex home holds, name for name and
// byte for byte, what one run alone leaves: no staging folder, no backup.
TEST_F(SkillsSideBySideTest, TwoRunsLeaveWhatOneRunLeavesWhereverTheFirstWaits) {
  const knt::test::CountedStep counted = [this](Operation, std::string_view where) {
    return where.starts_with(home_);
  };
  for (const Start start : {Start::Nothing, Start::EarlierBundle}) {
    SCOPED_TRACE(start == Start::Nothing ? "first placement" : "earlier bundle");
    reset(start);
    ASSERT_TRUE(install_bundle(skills_, bundle(zip_)).ok());
    const knt::test::HostTree clean = knt::test::read_host_tree(skills_host());
    const auto place = [this] { return install_bundle(skills_, bundle(zip_)).ok(); };
    const int pauses = knt::test::pause_everywhere(
        counted, {.reset = [&] { reset(start); }, .first = place, .second = place}, skills_host(),
        clean);
    RecordProperty(start == Start::Nothing ? "pause_points_first" : "pause_points_earlier", pauses);
    EXPECT_GT(pauses, 10);
    if (HasFailure()) return;
  }
}

// The first run has looked at the earlier image2 and is about to set it aside when the second sets
// it aside itself and waits before moving its own in. The first's move finds image2 gone: it
// looks again, finds the place empty and moves its copy in; the second then finds that copy of
// the same skill and bundle and takes it. Both succeed and the skills folder holds what one run
// leaves.
TEST_F(SkillsSideBySideTest, ASetAsideThatFindsTheSkillGoneLooksAgain) {
  // The first waits at its first move of image2 (the old one aside).
  expect_turns_end_clean([this] { reset(Start::Nothing); }, [this] { reset(Start::EarlierBundle); },
                         [](Operation operation, std::string_view where) {
                           return operation == Operation::Move && where.ends_with("\\image2");
                         });
}

// The first run's set-aside of image2 finds it gone, and by its second look the second run has
// placed the same bundle: the first takes that image2 as placed and places the rest.
TEST_F(SkillsSideBySideTest, ALookAgainThatFindsTheSecondsCopyTakesIt) {
  reset(Start::EarlierBundle);
  bool second_ok = false;
  uint64_t second_copy = 0;
  bool first_move_seen = false;
  platform::file_faults::set_hook([&](Operation operation, std::string_view where) -> uint32_t {
    if (first_move_seen || operation != Operation::Move || where != skills_ + "\\image2") return 0;
    first_move_seen = true;
    second_ok = install_bundle(skills_, bundle(zip_)).ok();
    second_copy = knt::test::host_entry_id(skills_host() / "image2");
    return 2;  // image2 was gone at the instant of the move
  });
  const TextResult first = install_bundle(skills_, bundle(zip_));
  platform::file_faults::set_hook({});
  ASSERT_TRUE(second_ok);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(knt::test::host_entry_id(skills_host() / "image2"), second_copy);
  EXPECT_EQ(names_in(skills_host()), (std::vector<std::string>{"image2", "seedance"}));
  EXPECT_EQ(log_.messages_starting("codex_default_skills found_current name=image2").size(), 1u);
}

// An empty image2 (no marker) stands in place. The first run has looked at it and is about to
// list it when the second sets it aside and waits before moving its own in. The first's listing
// finds image2 gone: the place is empty, and it moves its copy in; the second then finds that copy
// of the same skill and bundle and takes it. Both succeed and the skills folder holds what one
// run leaves.
TEST_F(SkillsSideBySideTest, AListingThatFindsTheSkillGoneFindsThePlaceEmpty) {
  const auto start = [this] {
    reset(Start::Nothing);
    fs::create_directories(skills_host() / "image2");
  };
  // The first waits at its listing of image2.
  expect_turns_end_clean(start, start, [this](Operation operation, std::string_view where) {
    return operation == Operation::List && where == skills_ + "\\image2";
  });
  EXPECT_EQ(log_.messages_starting("codex_default_skills skipped_unowned_conflict").size(), 0u);
}

// Wherever each of two runs waits at a placement step (the first at its i-th, then the second at
// its j-th, then both on to their ends), both succeed and the skills folder holds what one run
// alone leaves, an obsolete skill that both remove included.
TEST_F(SkillsSideBySideTest, TwoRunsTakingTurnsLeaveWhatOneRunLeaves) {
  const knt::test::CountedStep counted = [this](Operation operation, std::string_view where) {
    return placement_step(operation, where);
  };
  const std::pair<Start, std::string> starts[] = {{Start::Nothing, "first_placement"},
                                                  {Start::EarlierBundle, "earlier_bundle"},
                                                  {Start::ObsoleteSkill, "obsolete_skill"}};
  for (const auto& [start, what] : starts) {
    SCOPED_TRACE(what);
    reset(start);
    ASSERT_TRUE(install_bundle(skills_, bundle(zip_)).ok());
    const knt::test::HostTree clean = knt::test::read_host_tree(skills_host());
    const auto place = [this] { return install_bundle(skills_, bundle(zip_)).ok(); };
    const int pairs = knt::test::take_turns_everywhere(
        counted, {.reset = [&, start = start] { reset(start); }, .first = place, .second = place},
        skills_host(), clean);
    RecordProperty("turn_pairs_" + what, pairs);
    EXPECT_GT(pairs, 10);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::default_skills::testing
