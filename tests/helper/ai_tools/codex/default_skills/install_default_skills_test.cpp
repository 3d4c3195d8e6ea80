/*
 * Tests that install_default_skills places the four bundled skills, each with an ownership marker
 * and a log line. They also check that a second run finds both bundles current and changes
 * nothing. Folders without a marker, and links, are skipped with a warning, while empty folders
 * and owned folders of an older bundle are replaced. Further cases cover how codex_home resolves
 * from CODEX_HOME or USERPROFILE, and how missing or broken bundle resources are gathered into one
 * error. The helpers below read markers and the real bundle versions back so the results can be
 * compared with what was installed.
 */
#include <nlohmann/json.hpp>

#include "ai_tools/codex/default_skills/bundled_skills.h"
#include "platform/resources.h"
#include "skills_fixture.h"

namespace lumivane_lib::ai_tools::codex::default_skills::testing {
namespace {

// Kept in alphabetical order, since it is compared element by element with the names_in results.
const std::vector<std::string> kAllSkills = {"image2", "nano-banana-pro", "presentation-skill",
                                             "seedance"};

// A missing resource is recorded as a test failure and yields an empty string, so the caller's
// comparison fails instead of dereferencing an empty result.
std::string version_of(std::string_view resource) {
  auto bytes = platform::resources::find(kBundleResourceType, resource);
  EXPECT_TRUE(bytes.ok());
  return bytes ? bundle_version(*bytes) : std::string();
}

// A marker that is not valid JSON makes nlohmann::json::parse throw, which fails the calling test.
nlohmann::json marker_json(const fs::path& skill) {
  return nlohmann::json::parse(read_bytes(skill / std::string(kMarkerFileName)));
}

// Every file under the folder with its bytes and time, to show that nothing changed.
std::map<std::string, std::pair<std::string, fs::file_time_type>> tree_state(const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Keys are generic relative paths, so two snapshots taken at different times can be compared
    // key by key.
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    // Folders get a placeholder for their content but keep their write time, so a folder that was
    // recreated still shows up as a difference.
    state[relative] = {entry.is_regular_file() ? read_bytes(entry.path()) : std::string("<dir>"),
                       fs::last_write_time(entry.path())};
  }
  return state;
}

class InstallDefaultSkillsTest : public SkillsTest {};

TEST_F(InstallDefaultSkillsTest, FirstRunInstallsFourSkillsWithMarkers) {
  ASSERT_TRUE(install_default_skills().ok());
  EXPECT_EQ(names_in(skills_host()), kAllSkills);
  for (const std::string& name : kAllSkills) {
    const nlohmann::json marker = marker_json(skills_host() / name);
    EXPECT_EQ(marker["version"], 2);
    EXPECT_EQ(marker["name"], name);
    // The presentation skill comes from its own resource, so its marker carries that bundle's
    // version rather than the default bundle's.
    const bool presentation = name == kPresentationSkill;
    EXPECT_EQ(marker["bundle"], version_of(presentation ? kPresentationSkillResource
                                                        : kDefaultSkillsResource));
    EXPECT_EQ(marker["files"].count("SKILL.md"), 1u) << name;
    // The marker's member order and compact form are those it was written in.
    EXPECT_TRUE(read_bytes(skills_host() / name / std::string(kMarkerFileName))
                    .starts_with("{\"version\":2,\"name\":\"" + name + "\",\"bundle\":\""));
    // The other three skills share one layout: a scripts folder and exactly four files listed in
    // the marker.
    if (!presentation) {
      EXPECT_EQ(marker["directories"], nlohmann::json::array({"scripts"})) << name;
      EXPECT_EQ(marker["files"].size(), 4u) << name;
    }
  }
  const nlohmann::json presentation = marker_json(skills_host() / "presentation-skill");
  for (const char* folder : {"agents", "examples", "references", "schemas", "scripts", "templates"}) {
    EXPECT_TRUE(fs::is_directory(skills_host() / "presentation-skill" / folder)) << folder;
  }
  for (const char* file : {"DESIGN.md", "DISCOVERY.md", "LICENSE", "SKILL.md", "package.json",
                           "package-lock.json"}) {
    EXPECT_EQ(presentation["files"].count(file), 1u) << file;
  }
  // The log holds one installed line per skill, four in all.
  EXPECT_EQ(log_.messages_starting("codex_default_skills installed name=").size(), 4u);
  // The path in the log is the Windows form of skills_ joined with a backslash, not the host path.
  EXPECT_EQ(log_.messages_starting("codex_default_skills installed name=image2 path=" + skills_ +
                                   "\\image2").size(), 1u);
}

TEST_F(InstallDefaultSkillsTest, SecondRunFindsBothBundlesCurrentAndChangesNothing) {
  ASSERT_TRUE(install_default_skills().ok());
  // A changed skill file is not noticed: the check reads only the markers.
  write_bytes(skills_host() / "image2" / "SKILL.md", "edited by the user");
  const auto before = tree_state(skills_host());
  ASSERT_TRUE(install_default_skills().ok());
  EXPECT_EQ(tree_state(skills_host()), before);
  // Two lines appear, one for the default bundle and one for the presentation bundle.
  EXPECT_EQ(log_.messages_starting("codex_default_skills bundle_current root=" + skills_).size(), 2u);
  // The log accumulates across both runs, so a count still at four means the second run installed
  // nothing.
  EXPECT_EQ(log_.messages_starting("codex_default_skills installed").size(), 4u);
}

TEST_F(InstallDefaultSkillsTest, ForeignImage2FolderIsLeftAloneWithAWarning) {
  write_bytes(skills_host() / "image2" / "mine.txt", "user file");
  ASSERT_TRUE(install_default_skills().ok());
  // A folder without a marker is not owned, so its content stays exactly as the user left it.
  EXPECT_EQ(names_in(skills_host() / "image2"), std::vector<std::string>{"mine.txt"});
  EXPECT_EQ(log_.messages_starting("codex_default_skills skipped_unowned_conflict name=image2 path=" +
                                   skills_ + "\\image2").size(), 1u);
  // Only the conflicting skill is skipped; the run still succeeds and installs the other three.
  EXPECT_EQ(log_.messages_starting("codex_default_skills installed").size(), 3u);
  for (const char* name : {"nano-banana-pro", "seedance", "presentation-skill"}) {
    EXPECT_TRUE(fs::exists(skills_host() / name / std::string(kMarkerFileName))) << name;
  }
}

TEST_F(InstallDefaultSkillsTest, EmptyFolderIsReplacedLikeAnOwnedOne) {
  fs::create_directories(skills_host() / "image2");
  ASSERT_TRUE(install_default_skills().ok());
  EXPECT_TRUE(fs::exists(skills_host() / "image2" / "SKILL.md"));
  EXPECT_TRUE(fs::exists(skills_host() / "image2" / std::string(kMarkerFileName)));
  // Neither staging nor backup folders are left behind.
  EXPECT_EQ(names_in(skills_host()), kAllSkills);
}

// An existing marker with version 1, another name and bundle "0" still marks the folder as owned,
// so the folder is replaced as a whole rather than merged.
TEST_F(InstallDefaultSkillsTest, OwnedFolderOfAnOldBundleIsReplaced) {
  write_bytes(skills_host() / "image2" / "old.txt", "old");
  write_bytes(skills_host() / "image2" / std::string(kMarkerFileName),
              R"({"version":1,"name":"someone-else","bundle":"0","files":{},"directories":[]})");
  ASSERT_TRUE(install_default_skills().ok());
  // old.txt being gone shows the whole folder was replaced, not just the bundle's files written
  // over it.
  EXPECT_FALSE(fs::exists(skills_host() / "image2" / "old.txt"));
  EXPECT_EQ(marker_json(skills_host() / "image2")["name"], "image2");
  EXPECT_EQ(names_in(skills_host()), kAllSkills);
}

// A directory link standing where a skill would go is left as a link, and nothing is written
// through it into its target.
TEST_F(InstallDefaultSkillsTest, LinkInThePlaceOfASkillIsSkipped) {
  write_bytes(host(*platform::env::get("USERPROFILE") + "\\elsewhere\\keep.txt"), "keep");
  fs::create_directories(skills_host());
  fs::create_directory_symlink(host(*platform::env::get("USERPROFILE") + "\\elsewhere"),
                               skills_host() / "seedance");
  ASSERT_TRUE(install_default_skills().ok());
  EXPECT_TRUE(fs::is_symlink(skills_host() / "seedance"));
  EXPECT_EQ(names_in(host(*platform::env::get("USERPROFILE") + "\\elsewhere")),
            std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(log_.messages_starting("codex_default_skills skipped_unowned_conflict name=seedance")
                .size(), 1u);
}

TEST_F(InstallDefaultSkillsTest, CodexHomeComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> codex_home;
    std::optional<std::string> expected;  // the home, or the error text
    bool ok;
  };
  const std::string profile = *platform::env::get("USERPROFILE");
  // Unset and empty both fall back to USERPROFILE\.codex; drive and UNC paths are used as given; a
  // relative path is an error that quotes the value.
  const std::vector<Case> cases = {
      {std::nullopt, profile + "\\.codex", true},
      {std::string(""), profile + "\\.codex", true},
      {std::string("D:\\codex"), "D:\\codex", true},
      {std::string("\\\\server\\share\\codex"), "\\\\server\\share\\codex", true},
      {std::string("codex\\home"), "Codex home is not an absolute path: codex\\home", false},
  };
  for (const Case& c : cases) {
    if (c.codex_home) {
      platform::env::set("CODEX_HOME", *c.codex_home);
    } else {
      platform::env::unset("CODEX_HOME");
    }
    auto home = codex_home();
    ASSERT_EQ(home.ok(), c.ok);
    EXPECT_EQ(c.ok ? *home : home.error(), *c.expected);
  }
  // With both variables gone there is no home to derive, and the error names both.
  platform::env::unset("CODEX_HOME");
  platform::env::unset("USERPROFILE");
  auto home = codex_home();
  ASSERT_FALSE(home.ok());
  EXPECT_EQ(home.error(), "CODEX_HOME and USERPROFILE are unavailable");
  // Put back, because later code dereferences USERPROFILE without checking it.
  platform::env::set("USERPROFILE", profile);
}

TEST_F(InstallDefaultSkillsTest, RelativeCodexHomeInstallsAndSyncsNothing) {
  const std::string cfg = *platform::env::get("LOCALAPPDATA") + "\\Corvanta\\cfg.ini";
  // A source cfg.ini is present, so an empty log below shows that the key file sync did not run
  // either.
  write_bytes(host(cfg), "[Frontend]\nA=1\n");
  platform::env::set("CODEX_HOME", "relative\\codex");
  auto result = install_default_skills();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Codex home is not an absolute path: relative\\codex");
  // The relative home is rejected before anything is created under it.
  EXPECT_FALSE(fs::exists(host(home_)));
  EXPECT_TRUE(log_.messages_starting("codex_").empty());
}

TEST_F(InstallDefaultSkillsTest, FailuresOfBothBundlesAreGathered) {
  // Copies the real resource bytes into an owned row, so a test table can hold some real bundles
  // and omit others.
  auto real = [](std::string_view name) {
    auto bytes = platform::resources::find(kBundleResourceType, name);
    EXPECT_TRUE(bytes.ok());
    return platform::resources::OwnedResource{"ZIP", std::string(name),
                                              std::string(bytes->begin(), bytes->end())};
  };
  // Both a missing resource and bytes that are not a ZIP produce this same prefix.
  const std::string missing = "open bundled skills ZIP: ";
  struct Case {
    std::vector<platform::resources::OwnedResource> rows;
    std::string expected_start;
    bool both;
  };
  // Only default present: presentation fails alone. Only presentation present: default fails
  // alone. Corrupt default and no presentation: both fail and are joined.
  const std::vector<Case> cases = {
      {{real(kDefaultSkillsResource)}, "presentation skill: " + missing, false},
      {{real(kPresentationSkillResource)}, "default skills: " + missing, false},
      {{{"ZIP", "DEFAULT_SKILLS.ZIP", "not a zip"}}, "default skills: " + missing, true},
  };
  for (const Case& c : cases) {
    platform::resources::set_table_for_testing(c.rows);
    auto result = install_default_skills();
    // Restored before the assertions, because a failing ASSERT returns from the test and would
    // otherwise leave the test table in place.
    platform::resources::restore_program_table();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(c.expected_start)) << result.error();
    // When both fail, the default skills error comes first and the presentation error follows
    // after "; ".
    EXPECT_EQ(result.error().find("; presentation skill: " + missing) != std::string::npos, c.both)
        << result.error();
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::default_skills::testing
