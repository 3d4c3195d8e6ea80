#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"

namespace {

namespace path = platform::path;

// One input and the single string a helper must return for it; the Parent, StripTrailingSeparator
// and Normalize tables share it.
struct Row {
  const char* input;
  const char* expected;
};

TEST(Paths, Parent) {
  const Row rows[] = {
      {"C:\\a\\b.txt", "C:\\a"}, {"C:\\a", "C:\\"},       {"C:\\", "C:\\"},
      {"a", ""},                 {"a\\b", "a"},           {"C:/a/b/", "C:\\a"},
      {"C:\\a\\\\b", "C:\\a"},   {"\\\\?\\C:\\a\\b", "C:\\a"},
      {"\\\\server\\share\\x", "\\\\server\\share\\"},
  };
  for (const auto& row : rows) EXPECT_EQ(path::parent(row.input), row.expected) << row.input;
}

// The extension runs from the last dot of the final name, dot included, and keeps its case. A name
// that only begins with a dot, such as ".env", has no extension and is its own stem, and a dot in
// a folder name such as "dir.d" is ignored. "name." marks the edge case: its extension is "." and
// its stem is "name".
TEST(Paths, FileNameExtensionAndStem) {
  struct NameRow {
    const char* input;
    const char* name;
    const char* extension;
    const char* stem;
  };
  const NameRow rows[] = {
      {"C:\\a\\b.txt", "b.txt", ".txt", "b"},
      {"C:\\dl\\archive.tar.gz", "archive.tar.gz", ".gz", "archive.tar"},
      {"C:\\app\\.env", ".env", "", ".env"},
      {"README", "README", "", "README"},
      {"C:\\dir.d\\file", "file", "", "file"},
      {"C:\\a\\b\\", "b", "", "b"},
      {"C:\\", "", "", ""},
      {"name.", "name.", ".", "name"},
      {"D:/Setup/KNTInstaller.EXE", "KNTInstaller.EXE", ".EXE", "KNTInstaller"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(path::file_name(row.input), row.name) << row.input;
    EXPECT_EQ(path::extension(row.input), row.extension) << row.input;
    EXPECT_EQ(path::stem(row.input), row.stem) << row.input;
  }
}

// A second part that is drive-qualified or UNC replaces the first. A part starting with a single
// backslash is still appended under the first instead of being rooted. A bare "C:" gets a
// separator, and forward slashes in either part become backslashes.
TEST(Paths, Join) {
  struct JoinRow {
    const char* a;
    const char* b;
    const char* expected;
  };
  const JoinRow rows[] = {
      {"C:\\a", "b", "C:\\a\\b"},          {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:\\", "b", "C:\\b"},              {"C:", "b", "C:\\b"},
      {"C:\\a", "\\b", "C:\\a\\b"},        {"C:\\a", "D:\\x", "D:\\x"},
      {"C:\\a", "\\\\srv\\s", "\\\\srv\\s"}, {"", "b", "b"},
      {"C:\\a", "", "C:\\a"},              {"C:/a", "b/c", "C:\\a\\b\\c"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(path::join(row.a, row.b), row.expected) << row.a << " + " << row.b;
  }
}

// Only separators after a root are removed: "C:\\" collapses to "C:\" and no further, a lone
// backslash stays, and "C:" and the empty string pass through unchanged.
TEST(Paths, StripTrailingSeparator) {
  const Row rows[] = {{"C:\\a\\", "C:\\a"}, {"C:\\", "C:\\"}, {"C:\\\\", "C:\\"},
                      {"a/", "a"},          {"\\", "\\"},     {"C:", "C:"},
                      {"", ""}};
  for (const auto& row : rows) {
    EXPECT_EQ(path::strip_trailing_separator(row.input), row.expected) << row.input;
  }
}

// Normalize upper-cases the drive letter, drops doubled separators and "." names, and resolves
// ".." against the name before it. A relative path keeps any leading "..", and a path that reduces
// to nothing becomes ".". A relative name that looks like a drive keeps a "." in front, as
// "a\..\c:\x" becoming ".\c:\x" shows, so it never turns into an absolute drive path.
TEST(Paths, Normalize) {
  const Row rows[] = {
      {"c:/a//b/./c/../d", "C:\\a\\b\\d"}, {"\\\\?\\C:\\x\\", "C:\\x"},
      {"\\\\.\\c:\\x", "C:\\x"},           {"C:\\", "C:\\"},
      {"..\\a", "..\\a"},                  {"a\\..\\..\\b", "..\\b"},
      {"a\\..", "."},                      {"\\a\\.\\b", "\\a\\b"},
      {"//server/share/x/../y", "\\\\server\\share\\y"},
      {".\\C:\\Windows", ".\\C:\\Windows"},  {"a\\..\\c:\\x", ".\\c:\\x"},
      // Win32 drops the dots and spaces that end a name; a search pattern keeps its own.
      {"C:\\Dots...", "C:\\Dots"},          {"C:\\a. .\\b \\c.txt.", "C:\\a\\b\\c.txt"},
      {"C:\\a\\...\\b", "C:\\a\\b"},      {"C:\\a\\ \\", "C:\\a"},
      {" a \\.b.", " a\\.b"},                {"C:\\a\\*.", "C:\\a\\*."},
      {"C:\\a\\x?.", "C:\\a\\x?."},
  };
  for (const auto& row : rows) {
    auto normal = path::normalize(row.input);
    ASSERT_TRUE(normal) << row.input;
    EXPECT_EQ(*normal, row.expected) << row.input;
  }
  // A ".." that would climb past a drive root, the current drive's root or a UNC share is refused
  // with kInvalidName instead of being clamped at the root.
  for (const char* above : {"C:\\..", "C:\\a\\..\\..\\b", "\\..\\x", "\\\\srv\\share\\..\\x"}) {
    EXPECT_EQ(path::normalize(above).code(), platform::win32::kInvalidName) << above;
  }
}

// Normalizing a normal path changes nothing, stacked prefixes and drive-like names included.
TEST(Paths, NormalizeIsIdempotent) {
  // Each input either stacks prefixes or leaves a drive-like name after reduction. Normalizing the
  // result again must give back the same string, so a path may be normalized more than once
  // without changing.
  for (const char* input :
       {"\\\\?\\\\?\\C:\\x", "\\\\?\\UNC\\\\?\\C:\\x", "\\\\.\\\\?\\c:\\a\\..\\b",
        "\\\\?\\\\.\\UNC\\srv\\share\\x", ".\\C:\\Windows", "a\\..\\C:", "C:\\x\\.",
        "\\\\srv\\share\\\\?\\x"}) {
    auto once = path::normalize(input);
    ASSERT_TRUE(once) << input;
    auto twice = path::normalize(*once);
    ASSERT_TRUE(twice) << *once;
    EXPECT_EQ(*twice, *once) << input;
  }
  // The leading "." must keep the result relative; without it a second pass would read
  // "C:\Windows" as an absolute path.
  EXPECT_FALSE(path::is_absolute(*path::normalize(".\\C:\\Windows")));
}

// However many prefixes are stacked, every one is stripped in one call: the result holds none,
// is what one prefix gives, and normalizing it again changes nothing.
TEST(Paths, NormalizeStripsEveryStackedPrefix) {
  // Repeats one prefix `count` times, so rows can pile up to 40 copies without writing them out.
  const auto stack = [](const std::string& prefix, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += prefix;
    return out;
  };
  const std::string mixed = stack("\\\\?\\UNC\\\\\\.\\\\\\?\\", 6);  // \\?\UNC\ \\.\ \\?\ again
  const struct {
    std::string input;
    std::string expected;
  } rows[] = {
      {stack("\\\\?\\UNC\\", 10) + "srv\\share\\x", "\\\\srv\\share\\x"},
      {stack("\\\\?\\UNC\\", 12) + "srv\\share", "\\\\srv\\share\\"},
      {stack("\\\\?\\UNC\\", 40) + "srv\\share\\a\\..\\b", "\\\\srv\\share\\b"},
      {stack("//?/UNC/", 11) + "srv/share/x", "\\\\srv\\share\\x"},
      {stack("\\\\?\\UNC\\", 10) + "\\\\?\\C:\\x", "C:\\x"},
      {stack("\\\\?\\", 20) + "C:\\x\\.\\y", "C:\\x\\y"},
      {stack("\\\\.\\", 20) + "c:\\x", "C:\\x"},
      {stack("\\\\.\\\\\\?\\", 15) + "C:\\x", "C:\\x"},
      {stack("\\\\?\\", 9) + "\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x"},
      {mixed + "C:\\x", "C:\\x"},
      {mixed + "\\\\?\\UNC\\srv\\share", "\\\\srv\\share\\"},
      {stack("\\\\?\\UNC\\", 10) + "\\\\?", "."},
      {stack("\\\\?\\", 30) + "a\\..\\C:", ".\\C:"},
  };
  // Each row is checked for its exact result after one call and for an unchanged second call, so a
  // prefix left behind by the first pass fails one check or the other.
  for (const auto& row : rows) {
    auto once = path::normalize(row.input);
    ASSERT_TRUE(once) << row.input;
    EXPECT_EQ(*once, row.expected) << row.input;
    auto twice = path::normalize(*once);
    ASSERT_TRUE(twice) << *once;
    EXPECT_EQ(*twice, *once) << row.input;
  }
}

TEST(Paths, Classification) {
  struct Kind {
    const char* input;
    bool absolute;
    bool unc;
  };
  const Kind rows[] = {
      {"C:\\x", true, false},          {"c:/x", true, false},
      {"C:x", false, false},           {"\\x", false, false},
      {"x", false, false},             {"\\\\?\\C:\\x", true, false},
      {"\\\\.\\C:\\x", true, false},   {"\\\\server\\share", true, true},
      {"//server/share", true, true},  {"\\\\?\\UNC\\server\\share", true, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(path::is_absolute(row.input), row.absolute) << row.input;
    EXPECT_EQ(path::is_unc(row.input), row.unc) << row.input;
  }
  EXPECT_EQ(path::drive_letter("d:\\x"), 'D');
  EXPECT_EQ(path::drive_letter("\\\\?\\e:\\x"), 'E');
  EXPECT_EQ(path::drive_letter("x"), std::nullopt);
}

// equal_names folds simple case beyond ASCII but not multi-character folds, so "ß" does not match
// "SS". A byte outside valid UTF-8 matches only itself while the characters around it still fold.
// ascii_lower and ascii_upper change only ASCII letters and leave multi-byte characters as they
// are.
TEST(Paths, NamesCompareWithoutCase) {
  EXPECT_TRUE(path::equal_names("Program Files", "PROGRAM FILES"));
  EXPECT_TRUE(path::equal_names("D\xC3\xA9j\xC3\xA0", "D\xC3\x89J\xC3\x80"));  // Déjà / DÉJÀ
  EXPECT_TRUE(path::equal_names("\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90"));       // да / ДА
  EXPECT_FALSE(path::equal_names("Stra\xC3\x9F" "e", "STRASSE"));  // no full folding
  EXPECT_FALSE(path::equal_names("a", "ab"));
  EXPECT_FALSE(path::equal_names("\xFF", "\xFE"));  // bytes that are not UTF-8 match only themselves
  EXPECT_TRUE(path::equal_names("x\xFF", "X\xFF"));
  EXPECT_EQ(path::ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_EQ(path::ascii_upper("aBc"), "ABC");
}

// The key agrees with equal_names for every pair: equal keys exactly for equal names.
TEST(Paths, NameKeysAgreeWithTheNameComparison) {
  // The names mix case pairs, characters without case, truncated and invalid UTF-8 and the empty
  // name, so the all-pairs loop covers the inputs where a fold rule is most likely to disagree
  // with the comparison.
  const char* names[] = {
      "b", "B", "\xC3\x89" "dition", "\xC3\xA9" "DITION", "\xD0\xA4" "ile", "\xD1\x84" "ILE",  // Édition, Фile
      "k", "K", "\xE2\x84\xAA",                                         // the Kelvin sign
      "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD",                           // 中文, 中
      "Stra\xC3\x9F" "e", "STRASSE", "x\xFF", "X\xFF", "\xFF", "\xFE", "\xE4\xB8", "\xE4", "",
      "\xE4\xB8" "a", "\xE4\xB8" "A", "\xFF\x02\xE4\xB8", "\xE4\xB8\xFF"};
  for (const char* a : names) {
    for (const char* b : names) {
      EXPECT_EQ(path::name_key(a) == path::name_key(b), path::equal_names(a, b)) << a << " / " << b;
    }
  }
  EXPECT_EQ(path::name_key("\xC3\xA9"), path::name_key("\xC3\x89"));  // é É
  EXPECT_EQ(path::name_key("\xD1\x84"), path::name_key("\xD0\xA4"));  // ф Ф
  EXPECT_NE(path::name_key("k"), path::name_key("\xE2\x84\xAA"));   // Windows keeps these apart
}

}  // namespace
