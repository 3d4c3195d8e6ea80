#include <zip.h>

#include "ai_tools/codex/default_skills/bundled_skills.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/process_id.h"
#include "skills_fixture.h"

namespace lumivane_lib::ai_tools::codex::default_skills::testing {
namespace {

// Overwrites the declared (uncompressed) size of the first entry in its local header and in the
// central directory, so the ZIP promises more bytes than its data holds.
std::string with_wrong_first_size(std::string zip) {
  const auto patch = [&zip](size_t at) {
    zip[at] = static_cast<char>(static_cast<uint8_t>(zip[at]) + 1);
  };
  patch(22);  // local header: uncompressed size
  const size_t central = zip.find(std::string("PK\x01\x02", 4));
  patch(central + 24);  // central directory: uncompressed size
  return zip;
}

std::string sha_of(std::string_view text) {
  return bundle_version({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

const ZipEntry kImage2Skill{"image2/SKILL.md", "# image2\n"};
const ZipEntry kSeedanceSkill{"seedance/SKILL.md", "# seedance\n"};

SkillBundle test_bundle(const std::string& zip, size_t max_entries = 8) {
  return {.zip = bytes_of(zip), .skills = {"image2", "seedance"}, .max_entries = max_entries,
          .removes_obsolete = true};
}

class InstallBundleTest : public SkillsTest {};

TEST_F(InstallBundleTest, HostileBundleFailsWithoutInstallingAnySkill) {
  struct Case {
    std::string what;
    std::string zip;
    std::string error;
    size_t max_entries = 8;
  };
  const std::string big(kSizeLimit + 1, '\0');
  std::vector<ZipEntry> crowded = {kImage2Skill, kSeedanceSkill};
  for (int i = 0; i < 7; ++i) crowded.push_back({"seedance/f" + std::to_string(i), "x"});
  const std::vector<Case> cases = {
      {"dot-dot inside a skill", make_zip({kImage2Skill, kSeedanceSkill, {"image2/../x", "x"}}),
       "unexpected bundled skill path: image2/../x"},
      {"above the folder", make_zip({kImage2Skill, kSeedanceSkill, {"../x", "x"}}),
       "unsafe bundled skill path: ../x"},
      {"another top folder", make_zip({kImage2Skill, kSeedanceSkill, {"other/x", "x"}}),
       "unexpected bundled skill path: other/x"},
      {"absolute", make_zip({kImage2Skill, {"/etc/x", "x"}}), "invalid bundled skill path: /etc/x"},
      {"backslash", make_zip({kImage2Skill, {"image2\\x", "x"}}),
       "invalid bundled skill path: image2\\x"},
      {"drive", make_zip({kImage2Skill, {"C:x", "x"}}), "invalid bundled skill path: C:x"},
      {"dot first", make_zip({kImage2Skill, {"./image2/x", "x"}}),
       "invalid bundled skill path: ./image2/x"},
      // Read as stored, not through libzip's code-page guess (which makes "\x01" a smiley).
      {"control character", make_zip({kImage2Skill, kSeedanceSkill, {"image2/a\x01" "b", "x"}}),
       "invalid bundled skill path: image2/a"},
      // Names Windows cannot hold: a device (with any extension, in any case), a trailing dot or
      // space.
      {"device", make_zip({kImage2Skill, kSeedanceSkill, {"image2/Aux.md", "x"}}),
       "unsafe bundled skill path: image2/Aux.md"},
      {"device folder", make_zip({kImage2Skill, kSeedanceSkill, {"seedance/nul/x", "x"}}),
       "unsafe bundled skill path: seedance/nul/x"},
      {"trailing dot", make_zip({kImage2Skill, kSeedanceSkill, {"image2/x.", "x"}}),
       "unsafe bundled skill path: image2/x."},
      {"trailing space", make_zip({kImage2Skill, kSeedanceSkill, {"image2/x /y", "x"}}),
       "unsafe bundled skill path: image2/x /y"},
      // One folder of Windows holds one of names that differ in case only.
      {"file over a folder of another case",
       make_zip({kImage2Skill, kSeedanceSkill, {"image2/a.txt", "a"}, {"image2/b/x", "x"},
                 {"image2/B", "file"}}),
       "create " + skills_ + "\\"},
      {"link", make_zip({kImage2Skill, kSeedanceSkill, {"image2/link", "/etc/passwd", 0120777}}),
       "symlinks are not allowed in bundled skills: image2/link"},
      // libzip notices the difference while it reads, before the byte count is compared.
      {"declared size differs from the data",
       with_wrong_first_size(make_zip({kImage2Skill, kSeedanceSkill})), "extract " + skills_ + "\\"},
      {"too many entries", make_zip(crowded), "bundled skills ZIP has too many entries: 9"},
      {"too large", make_zip({kImage2Skill, kSeedanceSkill, {"image2/big.bin", big}}),
       "bundled skills ZIP exceeds size limit"},
      {"no SKILL.md", make_zip({kImage2Skill, {"seedance/README.md", "x"}}),
       "bundled skill seedance is missing SKILL.md"},
      {"deep skill", make_zip({kImage2Skill, kSeedanceSkill, {"image2/a/b/c/d.txt", "x"}}),
       "skill image2 has too many entries", 4},
      {"not a zip", "PK but not a zip", "open bundled skills ZIP: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = install_bundle(skills_, test_bundle(c.zip, c.max_entries));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    // Nothing is installed and the staging folder is gone.
    EXPECT_EQ(names_in(skills_host()), std::vector<std::string>{});
  }
  EXPECT_TRUE(log_.messages_starting("codex_default_skills installed").empty());
}

TEST_F(InstallBundleTest, ObsoletePassRemovesOnlyOwnedFoldersNamedByTheirMarker) {
  const std::string zip = make_zip({{"image2/", ""}, kImage2Skill, kSeedanceSkill});
  const auto marker = [](std::string_view name) {
    return "{\"version\":2,\"name\":\"" + std::string(name) +
           "\",\"bundle\":\"x\",\"files\":{},\"directories\":[]}";
  };
  write_bytes(skills_host() / "old-skill" / std::string(kMarkerFileName), marker("old-skill"));
  write_bytes(skills_host() / "renamed" / std::string(kMarkerFileName), marker("other-name"));
  write_bytes(skills_host() / "presentation-skill" / std::string(kMarkerFileName),
              marker("presentation-skill"));
  write_bytes(skills_host() / "mine" / "notes.txt", "user folder");
  ASSERT_TRUE(install_bundle(skills_, test_bundle(zip)).ok());
  EXPECT_EQ(names_in(skills_host()),
            (std::vector<std::string>{"image2", "mine", "presentation-skill", "renamed", "seedance"}));
  EXPECT_EQ(log_.messages_starting("codex_default_skills removed_obsolete name=").size(), 1u);

  // When the bundle is current the pass runs too, and presentation-skill still stays.
  write_bytes(skills_host() / "old-two" / std::string(kMarkerFileName), marker("old-two"));
  ASSERT_TRUE(install_bundle(skills_, test_bundle(zip)).ok());
  EXPECT_EQ(log_.messages_starting("codex_default_skills bundle_current").size(), 1u);
  EXPECT_FALSE(fs::exists(skills_host() / "old-two"));
  EXPECT_TRUE(fs::exists(skills_host() / "presentation-skill"));
  EXPECT_EQ(log_.messages_starting("codex_default_skills removed_obsolete name=old-two").size(), 1u);
}

// Staging and backup folders of killed runs (process 1 is no process of this machine) go with
// the next pass, also when the bundle is current; those of a helper that still runs stay.
TEST_F(InstallBundleTest, FoldersOfKilledRunsAreRemovedAndARunningHelpersStay) {
  const std::string zip = make_zip({kImage2Skill, kSeedanceSkill});
  const std::string own = std::to_string(platform::current_process_id());
  const auto leave = [this](const std::string& name) {
    write_bytes(skills_host() / name / "image2" / "SKILL.md", "# copy\n");
  };
  leave(".lumivane-skills-1-3");
  leave(".lumivane-skills-old-1-4");
  leave(".lumivane-skills-" + own + "-900");
  ASSERT_TRUE(install_bundle(skills_, test_bundle(zip)).ok());
  EXPECT_FALSE(fs::exists(skills_host() / ".lumivane-skills-1-3"));
  EXPECT_FALSE(fs::exists(skills_host() / ".lumivane-skills-old-1-4"));
  EXPECT_TRUE(fs::exists(skills_host() / (".lumivane-skills-" + own + "-900")));

  leave(".lumivane-skills-old-1-5");
  ASSERT_TRUE(install_bundle(skills_, test_bundle(zip)).ok());
  EXPECT_EQ(log_.messages_starting("codex_default_skills bundle_current").size(), 1u);
  EXPECT_FALSE(fs::exists(skills_host() / ".lumivane-skills-old-1-5"));
  EXPECT_EQ(log_.messages_starting("codex_default_skills leftover_removed path=").size(), 3u);
}

// A helper that set the user's earlier skill aside under its own id keeps that backup while it
// runs, although the earlier skill was last written long before: a second helper's pass in the
// same folder leaves it, so the first can still put the earlier skill back when its own copy
// cannot be moved in.
TEST_F(InstallBundleTest, ASecondPassKeepsTheBackupOfAHelperThatStillRuns) {
  ASSERT_TRUE(install_bundle(skills_, test_bundle(make_zip({kImage2Skill, kSeedanceSkill}))).ok());
  const fs::path image2 = skills_host() / "image2";
  fs::last_write_time(image2, fs::file_time_type::clock::now() - std::chrono::hours(24));
  const std::string earlier = read_bytes(image2 / "SKILL.md");

  const std::string other_zip = make_zip({{"other/SKILL.md", "# other\n"}});
  const SkillBundle other{.zip = bytes_of(other_zip), .skills = {"other"}, .max_entries = 8};
  bool second_ran = false;
  platform::file_faults::set_hook([&](platform::file_faults::Operation operation,
                                      std::string_view path) -> uint32_t {
    // The first helper's copy of image2 is about to move in; its backup is made.
    if (operation != platform::file_faults::Operation::Move || second_ran ||
        !path.ends_with("\\image2") || path.find(".lumivane-skills-") == std::string_view::npos) {
      return 0;
    }
    second_ran = true;
    EXPECT_TRUE(install_bundle(skills_, other).ok());
    return platform::win32::kAccessDenied;  // so the first helper puts the earlier skill back
  });
  auto first = install_bundle(
      skills_, test_bundle(make_zip({{"image2/SKILL.md", "# image2, new\n"}, kSeedanceSkill})));
  platform::file_faults::set_hook({});

  ASSERT_TRUE(second_ran);
  EXPECT_FALSE(first.ok());
  EXPECT_TRUE(log_.messages_starting("codex_default_skills leftover_removed").empty());
  EXPECT_EQ(read_bytes(image2 / "SKILL.md"), earlier) << "the earlier skill is back";
  EXPECT_TRUE(fs::exists(skills_host() / "other" / "SKILL.md"));
  for (const std::string& name : names_in(skills_host())) {
    EXPECT_FALSE(name.starts_with(".lumivane-skills-")) << name << " is left behind";
  }
}

TEST_F(InstallBundleTest, MarkerListsEveryFileAndFolderInByteOrder) {
  const std::string zip = make_zip({{"image2/b/", ""}, {"image2/Z.md", "z"}, {"image2/b/a.txt", "a"},
                                    kImage2Skill, kSeedanceSkill});
  ASSERT_TRUE(install_bundle(skills_, test_bundle(zip)).ok());
  const std::string text = read_bytes(skills_host() / "image2" / std::string(kMarkerFileName));
  const std::string version = bundle_version(bytes_of(zip));
  EXPECT_EQ(text,
            "{\"version\":2,\"name\":\"image2\",\"bundle\":\"" + version + "\",\"files\":{"
            "\"SKILL.md\":\"" + sha_of("# image2\n") + "\","
            "\"Z.md\":\"" + sha_of("z") + "\","
            "\"b/a.txt\":\"" + sha_of("a") + "\"},\"directories\":[\"b\"]}");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::default_skills::testing
