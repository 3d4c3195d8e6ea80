/*
 * Tests that read_ownership_marker accepts a marker only if it is well-formed JSON of version 1 or
 * 2, with name, bundle, a files object of string digests and a directories list, in any member
 * order. Text over kMarkerSizeLimit bytes is rejected, as is anything else. A marker path that is
 * a folder, a symbolic link or missing yields no marker, even when the link points at valid marker
 * text.
 */
#include "skills_fixture.h"

namespace lumivane_lib::ai_tools::codex::default_skills::testing {
namespace {

class OwnershipMarkerTest : public SkillsTest {};

TEST_F(OwnershipMarkerTest, OnlyAWellFormedMarkerOfVersionOneOrTwoCounts) {
  const std::string files = R"("files":{"SKILL.md":"ab"},"directories":["scripts"])";
  struct Case {
    std::string what;
    std::string text;
    bool accepted;
  };
  // The version must be the number 1 or 2; the string "2", version 3, a missing bundle, files
  // given as a list and a numeric digest are each rejected.
  const std::vector<Case> cases = {
      {"version 2", R"({"version":2,"name":"image2","bundle":"v",)" + files + "}", true},
      {"version 1", R"({"version":1,"name":"image2","bundle":"v",)" + files + "}", true},
      {"members in another order", R"({"name":"image2",)" + files + R"(,"bundle":"v","version":2})",
       true},
      {"version 3", R"({"version":3,"name":"image2","bundle":"v",)" + files + "}", false},
      {"version as text", R"({"version":"2","name":"image2","bundle":"v",)" + files + "}", false},
      {"no bundle", R"({"version":2,"name":"image2",)" + files + "}", false},
      {"files as a list", R"({"version":2,"name":"image2","bundle":"v","files":[],"directories":[]})",
       false},
      {"a file digest that is a number",
       R"({"version":2,"name":"image2","bundle":"v","files":{"a":1},"directories":[]})", false},
      {"not JSON", "{version:2", false},
      {"larger than 64 KiB",
       R"({"version":2,"name":"image2","bundle":")" + std::string(kMarkerSizeLimit, 'v') +
           R"(","files":{},"directories":[]})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(skills_host() / "image2" / std::string(kMarkerFileName), c.text);
    // The marker is written through the host path but read back through the Windows form of the
    // same folder.
    auto marker = read_ownership_marker(skills_ + "\\image2");
    ASSERT_EQ(marker.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(marker->name, "image2");
      EXPECT_EQ(marker->bundle, "v");
      EXPECT_EQ(marker->files.at("SKILL.md"), "ab");
      EXPECT_EQ(marker->directories, std::vector<std::string>{"scripts"});
    }
  }
}

TEST_F(OwnershipMarkerTest, AFolderOrALinkInThePlaceOfTheMarkerIsNone) {
  const std::string text = R"({"version":2,"name":"a","bundle":"v","files":{},"directories":[]})";
  write_bytes(skills_host() / "elsewhere.json", text);
  fs::create_directories(skills_host() / "linked");
  // The link points at valid marker text, so rejecting it shows that links are refused whatever
  // their target holds.
  fs::create_symlink(skills_host() / "elsewhere.json",
                     skills_host() / "linked" / std::string(kMarkerFileName));
  EXPECT_FALSE(read_ownership_marker(skills_ + "\\linked").has_value());
  fs::create_directories(skills_host() / "folder" / std::string(kMarkerFileName));
  EXPECT_FALSE(read_ownership_marker(skills_ + "\\folder").has_value());
  EXPECT_FALSE(read_ownership_marker(skills_ + "\\missing").has_value());
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::default_skills::testing
