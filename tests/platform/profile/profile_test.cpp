/*
 * Tests the INI functions get_private_profile_string, write_private_profile_string,
 * get_private_profile_section and create_unicode_profile against a file on a scratch machine. Each
 * test puts raw bytes in the host file behind a Windows path and calls the functions with that
 * Windows path. It then checks the returned strings, win32::last_error or the exact bytes left in
 * the file. The fixture's put, bytes, get and set wrap these steps, and file_ and host_ name the
 * same file from the two sides.
 */
#include "platform/profile.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/process_id.h"
#include "platform/text.h"
#include "support/scratch_machine.h"

namespace platform::profile {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Prefixes the UTF-16 little-endian byte order mark, so the profile code treats the rest as UTF-16
// text.
std::string utf16_file(std::u16string_view text) {
  return "\xFF\xFE" + text::utf16_to_le_bytes(text);
}

class ProfileTest : public ::testing::Test {
 protected:
  // Creates the folder first; tests that never call put keep the folder missing, which the
  // missing-folder test depends on.
  void put(std::string_view bytes) {
    fs::create_directories(host_.parent_path());
    std::ofstream(host_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string bytes() const {
    std::ifstream in(host_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::u16string get(std::u16string_view section, std::u16string_view key,
                     uint32_t buffer = 32768, std::u16string_view fallback = u"") {
    return get_private_profile_string(
        file_, {.section = section, .key = key, .default_value = fallback, .buffer_units = buffer});
  }
  // A nullopt value deletes the key, and a nullopt key with a nullopt value deletes the whole
  // section, as the deletion tests show.
  Status set(std::u16string_view section, std::optional<std::u16string_view> key,
             std::optional<std::u16string_view> value) {
    return write_private_profile_string(file_, {.section = section, .key = key, .value = value});
  }

  // machine_ must stay declared before host_, because members initialize in declaration order and
  // host_ is mapped from file_ through machine_.
  knt::test::ScratchMachine machine_;
  const std::string file_ = "C:\\Users\\Public\\settings\\app.ini";
  const fs::path host_ = machine_.host(file_);
};

TEST_F(ProfileTest, ReadsValuesWithWindowsMatchingRules) {
  // Blanks around a value are trimmed (" Corvanta " gives "Corvanta"), and so are the fallback's
  // trailing blanks ("dflt  " gives "dflt"). A lone opening quote is kept. Only the first matching
  // section counts, so the later [general] with Name=second is never read.
  put("; comment=1\r\n[General]\r\nName = Corvanta \r\nQuoted=\"  spaced  \"\r\nSingle='x'\r\n"
      "Half=\"open\r\nBare\r\nEmpty=\r\n[ Other ]\r\nname=other\r\n[general]\r\nName=second\r\n");
  struct Case {
    std::u16string section;
    std::u16string key;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"General", u"Name", u"Corvanta"},
      {u"GENERAL", u"name", u"Corvanta"},         // names match without case
      {u"General", u"Quoted", u"  spaced  "},     // one pair of quotes is removed
      {u"General", u"Single", u"x"},
      {u"General", u"Half", u"\"open"},
      {u"General", u"Bare", u"dflt"},             // a line without '=' has no value
      {u"General", u"Empty", u""},
      {u"Other", u"Name", u"other"},              // blanks inside the brackets do not count
      {u"General", u"Missing", u"dflt"},
      {u"Nowhere", u"Name", u"dflt"},
      {u"General", u"; comment", u"dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get(c.section, c.key, 32768, u"dflt  "), c.expected)
        << text::utf16_to_utf8(c.section) << "/" << text::utf16_to_utf8(c.key);
  }
  // Reads of an existing file succeed, even those that fall back to the default, and leave the
  // last error at success.
  EXPECT_EQ(win32::last_error(), win32::kSuccess);
}

TEST_F(ProfileTest, MissingFileGivesTheDefaultAndFileNotFound) {
  EXPECT_EQ(get(u"A", u"B", 100, u"fallback"), u"fallback");
  // A missing file sets kFileNotFound, and reading it does not create it.
  EXPECT_EQ(win32::last_error(), win32::kFileNotFound);
  EXPECT_FALSE(fs::exists(host_));
}

// A buffer of n units holds at most n-1 characters: 7 fits all six of "abcdef", 6 gives "abcde",
// and 1 or 0 give an empty string.
TEST_F(ProfileTest, BufferCutsAtSizeMinusOne) {
  put("[S]\nK=abcdef\n");
  EXPECT_EQ(get(u"S", u"K", 7), u"abcdef");
  EXPECT_EQ(get(u"S", u"K", 6), u"abcde");
  EXPECT_EQ(get(u"S", u"K", 1), u"");
  EXPECT_EQ(get(u"S", u"K", 0), u"");
}

TEST_F(ProfileTest, Utf16FilesAreReadAndStayUtf16) {
  // Section and key names also match without case in UTF-16 files, and a write keeps the byte
  // order mark and the UTF-16 encoding.
  put(utf16_file(u"[AiTools]\r\nCacheDirectory=D:\\缓存\\Corvanta_cache\r\n"));
  EXPECT_EQ(get(u"aitools", u"cachedirectory"), u"D:\\缓存\\Corvanta_cache");
  ASSERT_TRUE(set(u"AiTools", u"CacheDirectory", u"E:\\Corvanta_cache").ok());
  EXPECT_EQ(bytes(), utf16_file(u"[AiTools]\r\nCacheDirectory=E:\\Corvanta_cache\r\n"));
}

// A replaced value keeps the key's own spelling (KEY) and its LF end. A new key goes after the
// section's last key line, before the blank line, with CRLF. A new section goes at the end, after
// CRLF is first added to the unterminated last line.
TEST_F(ProfileTest, WritesChangeOnlyTheirLines) {
  // LF and CRLF lines, a comment, a blank line, invalid UTF-8 and a last line without its end:
  // all untouched lines keep their bytes.
  const std::string before =
      "\xEF\xBB\xBF; keep me\n[First]\nalpha = 1\r\nodd\xFF\xFE line\n\n[Second]\nKEY=old\n"
      "[Third]\nlast=1";
  put(before);
  ASSERT_TRUE(set(u"second", u"key", u"new").ok());
  EXPECT_EQ(bytes(),
            "\xEF\xBB\xBF; keep me\n[First]\nalpha = 1\r\nodd\xFF\xFE line\n\n[Second]\nKEY=new\n"
            "[Third]\nlast=1");
  ASSERT_TRUE(set(u"First", u"beta", u"2").ok());
  EXPECT_EQ(bytes(),
            "\xEF\xBB\xBF; keep me\n[First]\nalpha = 1\r\nodd\xFF\xFE line\nbeta=2\r\n\n[Second]\n"
            "KEY=new\n[Third]\nlast=1");
  ASSERT_TRUE(set(u"Fourth", u"k", u"v").ok());
  EXPECT_TRUE(bytes().ends_with("[Third]\nlast=1\r\n[Fourth]\r\nk=v\r\n"));
  ASSERT_TRUE(set(u"Third", u"more", u"x").ok());
  EXPECT_TRUE(bytes().ends_with("[Third]\nlast=1\r\nmore=x\r\n[Fourth]\r\nk=v\r\n"));
}

TEST_F(ProfileTest, DeletingKeysAndSections) {
  put("[A]\r\nk1=1\r\nk2=2\r\n[B]\r\nx=1\r\n[C]\r\ny=2\r\n");
  // Key names match without case, so "K1" deletes k1; deleting a section removes its header and
  // all its lines.
  ASSERT_TRUE(set(u"A", u"K1", std::nullopt).ok());
  EXPECT_EQ(bytes(), "[A]\r\nk2=2\r\n[B]\r\nx=1\r\n[C]\r\ny=2\r\n");
  ASSERT_TRUE(set(u"b", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(bytes(), "[A]\r\nk2=2\r\n[C]\r\ny=2\r\n");
  // Deleting what is not there changes nothing.
  ASSERT_TRUE(set(u"A", u"none", std::nullopt).ok());
  ASSERT_TRUE(set(u"Z", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(bytes(), "[A]\r\nk2=2\r\n[C]\r\ny=2\r\n");
}

TEST_F(ProfileTest, WritingToAMissingFileCreatesItButDeletingDoesNot) {
  // Deleting from a missing file leaves no file, while writing creates one with CRLF lines.
  ASSERT_TRUE(set(u"A", u"k", std::nullopt).ok());
  EXPECT_FALSE(fs::exists(host_));
  fs::create_directories(host_.parent_path());
  ASSERT_TRUE(set(u"A", u"k", u"v").ok());
  EXPECT_EQ(bytes(), "[A]\r\nk=v\r\n");
  // An empty value is a value.
  ASSERT_TRUE(set(u"A", u"k", u"").ok());
  EXPECT_EQ(bytes(), "[A]\r\nk=\r\n");
}

TEST_F(ProfileTest, WritingIntoAMissingFolderFails) {
  auto written = set(u"A", u"k", u"v");
  ASSERT_FALSE(written.ok());
  // Writing does not create missing folders; it fails with kPathNotFound.
  EXPECT_EQ(written.error().code, win32::kPathNotFound);
}

TEST_F(ProfileTest, SectionReadListsKeyLines) {
  // Comment and blank lines are dropped, blanks around '=' are trimmed ("A = 1" gives "A=1"),
  // lines without '=' are kept whole, and each entry ends with a NUL.
  put("[Frontend]\r\n; note\r\nA = 1\r\n\r\nflag\r\nB==x\r\n[Other]\r\nC=3\r\n");
  EXPECT_EQ(get_private_profile_section(file_, u"frontend", 100), u"A=1\0flag\0B==x\0"s);
  EXPECT_EQ(get_private_profile_section(file_, u"Missing", 100), u"");
}

TEST_F(ProfileTest, SectionReadCutsAtSizeMinusTwo) {
  put("[S]\nab=cd\nef=gh\n");  // "ab=cd\0ef=gh\0" is 12 units and needs 13
  // A buffer of n units gives at most n-2 units: 13 returns all 12, 12 cuts to "ab=cd\0ef=g" (10
  // units), and 1 gives an empty string.
  EXPECT_EQ(get_private_profile_section(file_, u"S", 13).size(), 12u);
  EXPECT_EQ(get_private_profile_section(file_, u"S", 12), u"ab=cd\0ef=g"s);
  EXPECT_EQ(get_private_profile_section(file_, u"S", 12).size(), 10u);
  EXPECT_EQ(get_private_profile_section(file_, u"S", 1), u"");
}

TEST_F(ProfileTest, CreateUnicodeProfileWritesOnlyTheMark) {
  fs::create_directories(host_.parent_path());
  // The file must not exist yet; a second call fails with kFileExists, and the next write fills
  // the empty file as UTF-16.
  ASSERT_TRUE(create_unicode_profile(file_).ok());
  EXPECT_EQ(bytes(), "\xFF\xFE");
  auto again = create_unicode_profile(file_);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, win32::kFileExists);
  ASSERT_TRUE(set(u"AiTools", u"CacheDirectory", u"D:\\Corvanta_cache").ok());
  EXPECT_EQ(bytes(), utf16_file(u"[AiTools]\r\nCacheDirectory=D:\\Corvanta_cache\r\n"));
}

// A writer killed between its temporary file and the replace leaves "<file>.ini-<pid>-<n>.tmp":
// the next writer of that file removes the temporaries of writers that no longer run, and only
// regular files of that exact shape for that file.
TEST_F(ProfileTest, TheNextWriterRemovesADeadWritersTemporaryFileOfThatFileOnly) {
  const fs::path folder = host_.parent_path();
  fs::create_directories(folder);
  // Process 1 is no process of this machine: a writer that no longer runs.
  const std::string own = std::to_string(current_process_id());
  // The file-name part matches without case, so "App.ini" counts as app.ini's temporary; process 1
  // runs nothing here, so this writer is dead.
  const fs::path dead = folder / "App.ini.ini-1-0.tmp";
  const std::vector<fs::path> kept = {
      folder / ("app.ini.ini-" + own + "-7.tmp"),  // a writer that runs
      folder / "other.ini.ini-1-0.tmp",             // another file's
      folder / "app.ini.ini-1-x.tmp",               // not of the writer's shape
      folder / "app.ini.ini-1-0.tmp.txt",
  };
  for (const fs::path& file : kept) std::ofstream(file) << "left";
  std::ofstream(dead) << "left";
  fs::create_directories(folder / "app.ini.ini-1-1.tmp");  // a folder is no writer's

  // The write succeeds and removes only the dead writer's file; the files of the running process,
  // of another INI file and of a wrong shape, and the folder, all stay.
  ASSERT_TRUE(set(u"s", u"k", u"v"));
  EXPECT_FALSE(fs::exists(dead));
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::is_directory(folder / "app.ini.ini-1-1.tmp"));
  EXPECT_EQ(get(u"s", u"k"), u"v");
}

}  // namespace
}  // namespace platform::profile
