// GetTempFileName and PathYetAnotherMakeUniqueName.
#include "platform/temp_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "support/fake_clock.h"
#include "support/scratch_machine.h"

namespace platform::temp_names {
namespace {

namespace fs = std::filesystem;
using knt::test::ScratchMachine;

// Only the first three characters of the prefix are used, so "knt_installer" gives "knt". The call
// creates an empty file at the name it returns, and the second call must skip past that file.
TEST(TempNames, GetTempFileNameCreatesTheFirstFreeName) {
  ScratchMachine machine;
  knt::test::ScopedFakeClock clock;
  fs::create_directories(machine.host("C:\\T"));
  auto first = get_temp_file_name("C:\\T", "knt_installer");
  ASSERT_TRUE(first.ok()) << first.error().message;
  // "C:\T\knt" + one to four upper-case hexadecimal digits + ".tmp"
  const std::string number = first->substr(8, first->size() - 8 - 4);
  EXPECT_TRUE(first->starts_with("C:\\T\\knt") && first->ends_with(".tmp")) << *first;
  EXPECT_TRUE(!number.empty() && number.size() <= 4 &&
              number.find_first_not_of("0123456789ABCDEF") == std::string::npos)
      << *first;
  EXPECT_TRUE(fs::is_regular_file(machine.host(*first)));
  EXPECT_EQ(fs::file_size(machine.host(*first)), 0u);
  // The clock has not moved, so the second call finds the first name taken and goes on.
  auto second = get_temp_file_name("C:\\T\\", "kn");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(fs::exists(machine.host(*second)));
}

// With a nonzero number nothing is created and the folder need not exist. Only the low 16 bits are
// used, so 0x10001 gives "1", and digits are upper-case hexadecimal without padding. The prefix is
// cut to three characters, not bytes, as the four-character Chinese prefix keeping three shows.
TEST(TempNames, AGivenNumberOnlyFormsTheName) {
  ScratchMachine machine;
  auto name = get_temp_file_name("C:\\Missing", "abcdef", 0x1A2B);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "C:\\Missing\\abc1A2B.tmp");
  EXPECT_EQ(*get_temp_file_name("C:\\T", "", 0x10001), "C:\\T\\1.tmp");
  EXPECT_EQ(*get_temp_file_name("C:\\T", "临时文件", 0xF), "C:\\T\\临时文F.tmp");
  EXPECT_FALSE(fs::exists(machine.host("C:\\Missing")));
}

// A missing folder is reported as kDirectory. A folder too long to take the generated name gives
// kBufferOverflow.
TEST(TempNames, GetTempFileNameNeedsAFolder) {
  ScratchMachine machine;
  EXPECT_EQ(get_temp_file_name("C:\\Missing", "x").code(), win32::kDirectory);
  EXPECT_EQ(get_temp_file_name("C:\\" + std::string(250, 'a'), "x").code(), win32::kBufferOverflow);
}

// make_unique_name returns the path unchanged when nothing is there. Otherwise it tries " (2)", "
// (3)" and so on before the extension, matching existing names without case. It works for folders
// too and never creates what it returns, and an overlong name fails with kFilenameExcedRange.
TEST(TempNames, UniqueNamesCountFromTwo) {
  ScratchMachine machine;
  fs::create_directories(machine.host("C:\\D"));
  EXPECT_EQ(*make_unique_name("C:\\D\\setup.exe"), "C:\\D\\setup.exe");
  std::ofstream(machine.host("C:\\D\\setup.exe")) << "x";
  EXPECT_EQ(*make_unique_name("C:\\D\\setup.exe"), "C:\\D\\setup (2).exe");
  std::ofstream(machine.host("C:\\D\\SETUP (2).EXE")) << "x";
  EXPECT_EQ(*make_unique_name("C:\\D\\setup.exe"), "C:\\D\\setup (3).exe");
  fs::create_directories(machine.host("C:\\D\\New Folder"));
  EXPECT_EQ(*make_unique_name("C:\\D\\New Folder"), "C:\\D\\New Folder (2)");
  EXPECT_FALSE(fs::exists(machine.host("C:\\D\\setup (3).exe")));
  EXPECT_EQ(make_unique_name("C:\\D\\" + std::string(258, 'n')).code(), win32::kFilenameExcedRange);
}

}  // namespace
}  // namespace platform::temp_names
