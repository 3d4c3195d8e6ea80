// The install folder typed in the options view is taken as Windows reads it: the folder made and
// the text the globals get are the same folder ("C:\Dots..." is "C:\Dots"), and a name Windows
// cannot hold is refused with nothing made.
#include "install_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_machine.h"

namespace kntsetup::installer {
namespace {

namespace fs = std::filesystem;

// Every entry below the machine's drive C:, as the host names them, in order.
std::vector<std::string> tree_of_c(const knt::test::ScratchMachine& machine) {
  const fs::path c = machine.host("C:\\");
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(c)) {
    names.push_back(fs::relative(entry.path(), c).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct MadeCase {
  const char* typed;
  const char* folder;     // the folder made, and the text the install folder's global gets
  const char* host_name;  // the folder's path below C: on the host, as made
};

TEST(MakeInstallFolderTest, TheFolderMadeIsTheFolderNamed) {
  const MadeCase cases[] = {
      {"C:\\Dots...", "C:\\Dots", "Dots"},
      {"C:\\x. ", "C:\\x", "x"},
      {"C:\\a.\\b ", "C:\\a\\b", "a/b"},
      {"C:\\Trail \\In", "C:\\Trail\\In", "Trail/In"},
      {"C:\\Dots..\\In. . ", "C:\\Dots\\In", "Dots/In"},
      {"C:\\Apps\\.\\Old\\..\\Corvanta", "C:\\Apps\\Corvanta", "Apps/Corvanta"},
      {"C:/Apps//Corvanta/", "C:\\Apps\\Corvanta", "Apps/Corvanta"},
      {"C:\\Folder\\...", "C:\\Folder", "Folder"},  // a name of dots alone names its folder
      {"C:\\Program Files\\Corvanta\\", "C:\\Program Files\\Corvanta", "Program Files/Corvanta"},
      {"C:\\Program Files\\Corvanta", "C:\\Program Files\\Corvanta", "Program Files/Corvanta"},
  };
  for (const MadeCase& c : cases) {
    knt::test::ScratchMachine machine;
    const auto before = tree_of_c(machine);
    EXPECT_EQ(MakeInstallFolder(c.typed).value_or("(refused)"), c.folder) << c.typed;
    EXPECT_TRUE(fs::is_directory(machine.host("C:\\") / c.host_name)) << c.typed;
    // Only the folder's own chain is new: no second folder under the typed spelling.
    std::vector<std::string> added;
    for (const auto& name : tree_of_c(machine)) {
      if (!std::binary_search(before.begin(), before.end(), name)) added.push_back(name);
    }
    for (const auto& name : added) {
      EXPECT_EQ(std::string(c.host_name).rfind(name, 0), 0u) << c.typed << ": " << name;
    }
  }
}

TEST(MakeInstallFolderTest, ANameWindowsCannotHoldIsRefusedAndNothingIsMade) {
  std::string long_folder = "C:\\LongRoot";
  while (long_folder.size() < 270) long_folder += "\\abcdefghij";
  const std::string refused[] = {
      "C:\\Bad<Name",   "C:\\Bad>Name",        "C:\\a|b",      "C:\\CON",
      "C:\\Folder\\NUL", "C:\\COM1",           "C:\\x\\CON.txt", "C:\\Folder\\nul .txt",
      "C:\\CON. ",      "C:\\COM\xC2\xB9",     "C:\\lpt9.log\\In", "C:\\bad\xC3",
      "C:\\Folder\\a?b", "C:\\..\\Corvanta",  "relative\\folder", "",
      "C:",             "C:Corvanta",          long_folder,
  };
  for (const std::string& typed : refused) {
    knt::test::ScratchMachine machine;
    const auto before = tree_of_c(machine);
    EXPECT_FALSE(MakeInstallFolder(typed)) << typed;
    EXPECT_EQ(tree_of_c(machine), before) << "nothing is made for " << typed;
  }
}

TEST(MakeInstallFolderTest, AFileInTheWayIsRefused) {
  knt::test::ScratchMachine machine;
  std::ofstream(machine.host("C:\\file.txt")) << "x";
  EXPECT_FALSE(MakeInstallFolder("C:\\file.txt"));
  EXPECT_FALSE(MakeInstallFolder("C:\\file.txt.\\below"));
}

// The backup folder keeps the click's own rule: any length, the folder made named as it is.
TEST(MakeDriveFolderTest, NamesTheFolderMadeWhateverItsLength) {
  knt::test::ScratchMachine machine;
  std::string deep = "C:\\Backup";
  while (deep.size() < 270) deep += "\\abcdefghij";
  EXPECT_EQ(MakeDriveFolder(deep + ". ").value_or("(refused)"), deep);
  EXPECT_EQ(MakeDriveFolder("C:\\Backup\\Old...").value_or("(refused)"), "C:\\Backup\\Old");
  EXPECT_FALSE(MakeDriveFolder("relative"));
  EXPECT_FALSE(MakeDriveFolder("C:\\Backup\\AUX"));
}

TEST(FolderAsWindowsReadsTest, AnAbsoluteFolderIsReadAsWindowsReadsItAndOtherTextIsKept) {
  knt::test::ScratchMachine machine;
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Dots...", "C:\\Dots"},
      {"C:\\x. ", "C:\\x"},
      {"C:\\a.\\b ", "C:\\a\\b"},
      {"E:/Apps", "E:\\Apps"},
      {"C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta",
       "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta"},
      {"relative\\x.", "relative\\x."},
      {"C:\\..\\x", "C:\\..\\x"},
      {"", ""},
  };
  for (const auto& [text, read] : cases) EXPECT_EQ(FolderAsWindowsReads(text), read) << text;
  EXPECT_FALSE(fs::exists(machine.host("C:\\Dots"))) << "reading makes nothing";
}

}  // namespace
}  // namespace kntsetup::installer
