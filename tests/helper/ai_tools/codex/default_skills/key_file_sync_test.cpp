/*
 * Tests sync_key_file, which copies the [Frontend] section of cfg.ini under LOCALAPPDATA\Corvanta
 * into corvanta.ini in the Codex home. Only that section is rewritten; other sections are kept,
 * and entries with an empty key or value are dropped. The target file is removed when nothing
 * usable remains and no other section is left. A new target is written as UTF-16LE, and identical
 * content is not rewritten. Failures never stop the caller: each one becomes a single
 * install_sync_failed warning in the log, which the fixture helpers count.
 */
#include "ai_tools/codex/default_skills/key_file_sync.h"

#include <functional>

#include "platform/text.h"
#include "skills_fixture.h"

namespace lumivane_lib::ai_tools::codex::default_skills::testing {
namespace {

std::string utf16_file(std::u16string_view text) {
  // The FF FE byte order mark followed by little-endian UTF-16, the form the Windows profile
  // functions read as Unicode.
  return "\xFF\xFE" + platform::text::utf16_to_le_bytes(text);
}

class KeyFileSyncTest : public SkillsTest {
 protected:
  // The Codex home must exist for a target to be written; the missing-home test removes it on
  // purpose.
  KeyFileSyncTest() { fs::create_directories(host(home_)); }

  fs::path source() const {
    return host(*platform::env::get("LOCALAPPDATA") + "\\Corvanta\\cfg.ini");
  }
  fs::path target() const { return host(home_ + "\\corvanta.ini"); }
  std::vector<std::string> warnings() const {
    return log_.messages_starting("codex_key_file install_sync_failed detail=");
  }
  // The target's "Frontend" section as "key=value" lines.
  std::vector<std::string> target_section() const {
    auto entries = read_frontend_section(home_ + "\\corvanta.ini");
    EXPECT_TRUE(entries.ok());
    std::vector<std::string> lines;
    for (const IniEntry& entry : *entries) lines.push_back(entry.key + "=" + entry.value);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TEST_F(KeyFileSyncTest, TargetSectionFollowsTheSource) {
  struct Case {
    std::string what;
    std::string source;
    std::optional<std::string> target;                // nothing: no target file
    std::optional<std::vector<std::string>> section;  // nothing: the target is gone
    std::optional<std::string> other_section;         // a text the target must keep
  };
  const std::vector<Case> cases = {
      {"changed, new and gone keys", "[Frontend]\nA=1\nB=2\n", "[Frontend]\nB=3\nC=4\n",
       std::vector<std::string>{"A=1", "B=2"}, std::nullopt},
      {"other sections are kept", "[Frontend]\nA=1\n", "[Other]\nx=1\n[Frontend]\nC=4\n",
       std::vector<std::string>{"A=1"}, "[Other]\nx=1\n"},
      {"no target yet", "[Frontend]\n key = spaced value \nnoequals\n=novalue\nB=\n",
       std::nullopt, std::vector<std::string>{"key=spaced value"}, std::nullopt},
      {"later duplicate wins", "[Frontend]\nA=1\nA=2\n", std::nullopt,
       std::vector<std::string>{"A=2"}, std::nullopt},
      {"only an empty value", "[Frontend]\nA=\n", "[Frontend]\nA=1\n", std::nullopt, std::nullopt},
      {"no Frontend section", "[Else]\nA=1\n", "[Frontend]\nA=1\n", std::nullopt, std::nullopt},
      {"no Frontend section, no target", "[Else]\nA=1\n", std::nullopt, std::nullopt, std::nullopt},
      {"empty source keeps other sections", "[Frontend]\nA= \n", "[Frontend]\nA=1\n[Other]\nx=1\n",
       std::vector<std::string>{}, "[Other]\nx=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(source(), c.source);
    // Each case starts without a target unless it writes one, so no case inherits the previous
    // case's file.
    fs::remove(target());
    if (c.target) write_bytes(target(), *c.target);
    sync_key_file();
    EXPECT_TRUE(warnings().empty());
    ASSERT_EQ(fs::exists(target()), c.section.has_value());
    if (c.section) {
      EXPECT_EQ(target_section(), *c.section);
    }
    if (c.other_section) {
      EXPECT_NE(read_bytes(target()).find(*c.other_section), std::string::npos) << read_bytes(target());
    }
  }
}

TEST_F(KeyFileSyncTest, NewTargetIsUnicodeAndIdenticalTargetIsNotWritten) {
  write_bytes(source(), "[Frontend]\nTheme=dark\nLang=zh-CN\n");
  sync_key_file();
  const std::string written = read_bytes(target());
  EXPECT_TRUE(written.starts_with("\xFF\xFE"));
  EXPECT_EQ(target_section(), (std::vector<std::string>{"Lang=zh-CN", "Theme=dark"}));

  // The time is moved back 48 hours, so any rewrite by the second sync would show as a changed
  // write time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(target(), old_time);
  sync_key_file();
  EXPECT_EQ(read_bytes(target()), written);
  EXPECT_EQ(fs::last_write_time(target()), old_time);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(KeyFileSyncTest, OverlongSourceSectionIsOneWarningAndChangesNothing) {
  // A value of 70000 characters pushes the section past the reader's length limit.
  write_bytes(source(), "[Frontend]\nBig=" + std::string(70000, 'x') + "\n");
  write_bytes(target(), utf16_file(u"[Frontend]\r\nA=1\r\n"));
  const std::string before = read_bytes(target());
  sync_key_file();
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "codex_key_file install_sync_failed detail=read cfg.ini [Frontend]: "
                            "INI section exceeds the supported length"});
  // A failed read leaves the target exactly as it was, with one warning and no partial write.
  EXPECT_EQ(read_bytes(target()), before);
}

TEST_F(KeyFileSyncTest, WithNoUsableEntriesATargetThatIsNoFileIsAWarning) {
  write_bytes(source(), "[Frontend]\nA=\n");
  const fs::path host_target = target();  // mapped while nothing leads out of the machine
  // The source has only an empty value, so the sync tries to remove the target; a folder or link
  // there makes that removal fail.
  const std::string remove_words =
      "codex_key_file install_sync_failed detail=remove " + home_ + "\\corvanta.ini: ";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a folder", [&] { fs::create_directories(host_target); }},
      {"a link out of the machine", [&] { fs::create_symlink("/etc/hostname", host_target); }},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host_target);
    c.make();
    sync_key_file();
    const std::vector<std::string> lines = warnings();
    // Warnings accumulate in the log, so each case adds exactly one more.
    ASSERT_EQ(lines.size(), ++seen) << log_.text();
    EXPECT_TRUE(lines.back().starts_with(remove_words)) << lines.back();
    // symlink_status checks the link itself, so a link whose target is outside the machine still
    // counts as present.
    EXPECT_TRUE(fs::exists(fs::symlink_status(host_target)));
  }
  fs::remove_all(host_target);
}

TEST_F(KeyFileSyncTest, MissingSourceOrHomeChangesNothing) {
  write_bytes(target(), "[Frontend]\nA=1\n");
  sync_key_file();
  EXPECT_EQ(read_bytes(target()), "[Frontend]\nA=1\n");

  // With the source present but the Codex home gone, the sync neither creates the home nor logs
  // anything.
  write_bytes(source(), "[Frontend]\nA=2\n");
  fs::remove_all(host(home_));
  sync_key_file();
  EXPECT_FALSE(fs::exists(host(home_)));
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(KeyFileSyncTest, ReadFrontendSectionKeepsFileOrderAndValues) {
  // Values are split at the first '=', so "a=1=x" keeps "1=x", and reading stops at the next
  // section header.
  write_bytes(source(), utf16_file(u"[Frontend]\r\n b =  two \r\na=1=x\r\n[Next]\r\nc=3\r\n"));
  auto entries = read_frontend_section(*platform::env::get("LOCALAPPDATA") + "\\Corvanta\\cfg.ini");
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].key, "b");
  EXPECT_EQ((*entries)[0].value, "two");  // the profile functions drop the blanks
  EXPECT_EQ((*entries)[1].key, "a");
  EXPECT_EQ((*entries)[1].value, "1=x");
  // A missing file is not an error; it reads as an empty section.
  auto missing = read_frontend_section(home_ + "\\none.ini");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::default_skills::testing
