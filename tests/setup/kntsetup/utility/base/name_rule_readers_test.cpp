// Every reader of the machine's one name rule agrees on one name: a host folder whose name is no
// UTF-8 text ("bad\xC3", "\xFF\xFE") or a device name with a superscript digit ("COM¹", "lpt³")
// is no name Windows can hold. The rule refuses it, the folder listing (and with it the folder
// picker) leaves it out, the path mapping and the attribute query refuse it (123), and the
// install folder check (CreateDirectoryTree) refuses a folder below it and makes nothing; a
// folder beside it with a plain name passes every one of them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kntbase/kntprocesstoolhelp.h"
#include "platform/errors.h"
#include "platform/file_writer.h"
#include "platform/find_files.h"
#include "platform/name_rules.h"
#include "platform/path_mapping.h"
#include "support/scratch_machine.h"

namespace {

namespace fs = std::filesystem;
namespace win32 = platform::win32;

std::vector<std::string> listed(const std::string& pattern) {
  std::vector<std::string> names;
  auto entries = platform::find_files::find(pattern);
  EXPECT_TRUE(entries.ok()) << pattern;
  if (!entries) return names;
  for (const auto& entry : *entries) names.push_back(entry.name);
  return names;
}

TEST(NameRuleReadersTest, EveryReaderRefusesANameWindowsCannotHoldOrShow) {
  knt::test::ScratchMachine machine;
  const std::vector<std::string> odd = {"bad\xC3", "\xFF\xFE", "COM\xC2\xB9", "lpt\xC2\xB3.txt"};
  const fs::path folder = machine.host("C:\\Odd");
  fs::create_directories(folder / "Good");
  for (const std::string& name : odd) fs::create_directories(folder / name);

  EXPECT_EQ(listed("C:\\Odd\\*"), (std::vector<std::string>{".", "..", "Good"}));
  for (const std::string& name : odd) {
    const std::string path = "C:\\Odd\\" + name;
    EXPECT_FALSE(platform::path::windows_can_hold_name(name)) << path;
    EXPECT_EQ(platform::to_host(path).code(), win32::kInvalidName) << path;
    EXPECT_EQ(platform::file_writer::get_attributes(path).code(), win32::kInvalidName) << path;
    EXPECT_EQ(platform::find_files::find(path).code(), win32::kInvalidName) << path;
    EXPECT_FALSE(kntsetup::CreateDirectoryTree(path + "\\Corvanta")) << path;
    EXPECT_FALSE(fs::exists(folder / name / "Corvanta")) << path;
  }

  const std::string good = "C:\\Odd\\Good";
  EXPECT_TRUE(platform::path::windows_can_hold_name("Good"));
  EXPECT_EQ(platform::to_host(good).value(), folder / "Good");
  EXPECT_TRUE(platform::file_writer::get_attributes(good).ok());
  EXPECT_EQ(listed(good), (std::vector<std::string>{"Good"}));
  EXPECT_TRUE(kntsetup::CreateDirectoryTree(good + "\\Corvanta"));
  EXPECT_TRUE(fs::is_directory(folder / "Good" / "Corvanta"));
}

}  // namespace
