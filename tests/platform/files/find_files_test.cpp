// FindFirstFile's view of a folder: wildcard matching, the dot entries, order and errors.
#include "platform/find_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "support/scratch_machine.h"

namespace platform::find_files {
namespace {

namespace fs = std::filesystem;
using knt::test::ScratchMachine;

// Keeps entry names in the order find returns them, so a whole listing compares in one check.
std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& entry : entries) out.push_back(entry.name);
  return out;
}

TEST(FindFiles, MatchesWildcardsAsWindowsDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool expected;
  };
  // "*.*" matches names with or without a dot, "*." only names with no dot, and every match
  // ignores case.
  const Case cases[] = {
      {"*.*", "README", true},       {"*.*", "a.b.c", true},      {"*", ".env", true},
      {"*.dll", "Core.DLL", true},   {"*.dll", "core.dll.bak", false},
      {"a?c.txt", "ABC.txt", true},  {"a?c.txt", "ac.txt", false},
      {"*.", "README", true},        {"*.", "readme.txt", false},
      {"Setup*.exe", "setup-x64.exe", true}, {"Setup*.exe", "xsetup.exe", false},
      {"name", "NAME", true},        {"name", "names", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches(c.pattern, c.name), c.expected) << c.pattern << " vs " << c.name;
  }
  EXPECT_TRUE(has_wildcards("*.dll"));
  EXPECT_TRUE(has_wildcards("a?"));
  EXPECT_FALSE(has_wildcards("plain.txt"));
}

TEST(FindFiles, ListsDotsFirstThenNamesInNtfsOrder) {
  ScratchMachine machine;
  const fs::path app = machine.host("C:\\App");
  fs::create_directories(app / "sub");
  for (const char* name : {"b.dll", "A.dll", "c.txt"}) std::ofstream(app / name) << "x";
  // Removing all write permission makes c.txt show as read-only, while the other files show as
  // normal.
  fs::permissions(app / "c.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  auto all = find("C:\\App\\*.*");
  ASSERT_TRUE(all.ok()) << all.error().message;
  // The dot entries come first, then names ordered without case, so A.dll sorts before b.dll. That
  // puts c.txt at index 4 and sub at index 5, and A.dll at index 2 with size 1 from its single
  // byte.
  EXPECT_EQ(names(*all), (std::vector<std::string>{".", "..", "A.dll", "b.dll", "c.txt", "sub"}));
  EXPECT_TRUE((*all)[5].is_directory());
  EXPECT_EQ((*all)[4].attributes, kAttributeReadOnly);
  EXPECT_EQ((*all)[2].attributes, kAttributeNormal);
  EXPECT_EQ((*all)[2].size, 1u);
  EXPECT_EQ((*all)[2].path, "C:\\App\\A.dll");

  // Both the folder and the pattern are spelled in another case and still match.
  auto dlls = find("c:\\app\\*.DLL");
  ASSERT_TRUE(dlls.ok());
  EXPECT_EQ(names(*dlls), (std::vector<std::string>{"A.dll", "b.dll"}));
}

TEST(FindFiles, AnExactNameIsFoundWithoutCaseAndLinksAreReported) {
  ScratchMachine machine;
  const fs::path app = machine.host("C:\\App");
  fs::create_directories(app / "real");
  std::ofstream(app / "Readme.TXT") << "hello";
  // A directory symlink is reported as both a link and a directory.
  fs::create_directory_symlink(app / "real", app / "link");

  auto one = find("C:\\App\\readme.txt");
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].name, "Readme.TXT");

  auto link = find("C:\\App\\link");
  ASSERT_TRUE(link.ok());
  EXPECT_TRUE((*link)[0].is_link());
  EXPECT_TRUE((*link)[0].is_directory());
}

TEST(FindFiles, ReportsAMissingFolderAndAnEmptyMatchApart) {
  ScratchMachine machine;
  fs::create_directories(machine.host("C:\\Empty"));
  // A missing folder gives path not found, while a folder that exists but holds no match gives
  // file not found, for wildcards and exact names alike.
  EXPECT_EQ(find("C:\\Missing\\*.*").code(), win32::kPathNotFound);
  EXPECT_EQ(find("C:\\Empty\\*.dll").code(), win32::kFileNotFound);
  EXPECT_EQ(find("C:\\Empty\\nothing.txt").code(), win32::kFileNotFound);
  // A drive's root has no dot entries.
  auto root = find("C:\\*");
  ASSERT_TRUE(root.ok());
  for (const Entry& entry : *root) EXPECT_NE(entry.name, ".");
}

// Names that only the host side can put in a folder, which Windows cannot hold, are not listed,
// so that no entry carries a path that names another entry ("x." would be "x") or none.
TEST(FindFiles, LeavesOutNamesWindowsCannotHold) {
  ScratchMachine machine;
  const fs::path odd = machine.host("C:\\Odd");
  // Only x and Good are names Windows can hold; the rest need a colon, a device name, or a
  // trailing dot or space.
  for (const char* name : {"a:b", "con", "CON.txt", "nul .txt", "x.", "y ", "x", "Good"}) {
    fs::create_directories(odd / name);
  }
  std::ofstream(odd / "x" / "inside.txt") << "x";
  std::ofstream(odd / "Com1.log") << "x";

  for (const char* pattern : {"C:\\Odd\\*", "C:\\Odd\\*.*"}) {
    auto all = find(pattern);
    ASSERT_TRUE(all.ok()) << all.error().message;
    // Both patterns list only the dot entries, Good and x.
    EXPECT_EQ(names(*all), (std::vector<std::string>{".", "..", "Good", "x"})) << pattern;
  }
  // con, CON.txt and Com1.log are all left out, so nothing matches "c*".
  EXPECT_EQ(find("C:\\Odd\\c*").code(), win32::kFileNotFound) << "con is not there for Windows";
  auto x = find("C:\\Odd\\x*");
  ASSERT_TRUE(x.ok());
  ASSERT_EQ(x->size(), 1u);
  // Only x matches, and the "x." folder, which would also carry this path, is absent.
  EXPECT_EQ((*x)[0].path, "C:\\Odd\\x");
}

}  // namespace
}  // namespace platform::find_files
