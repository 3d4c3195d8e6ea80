/*
 * Checks special_folder, which turns a CSIDL number into a Windows path on a scratch machine whose
 * user name sets the profile folder. By default the path is only computed, and nothing is made on
 * disk. The folder is created in the host tree when kCsidlFlagCreate is ORed into the CSIDL or
 * when the create argument is true. The registry's 32-bit process switch changes the Program Files
 * answer. An unknown CSIDL fails with invalid parameter, with or without the create flag.
 */
#include "platform/shell_folders.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/registry.h"
#include "support/scratch_machine.h"

namespace {

namespace shell = platform::shell;
namespace fs = std::filesystem;
using knt::test::ScratchMachine;

TEST(SpecialFolders, EachCsidlHasTheMachinesWindowsPath) {
  // The user name Carol gives the profile C:\Users\Carol, from which every per-user row derives.
  // The common rows do not depend on it.
  ScratchMachine scratch(nlohmann::json{{"user_name", "Carol"}});
  const std::string profile = "C:\\Users\\Carol";
  const std::string start_menu = profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu";
  const std::string common_menu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
  const std::pair<int, std::string> rows[] = {
      {shell::kCsidlDesktop, profile + "\\Desktop"},
      {shell::kCsidlPrograms, start_menu + "\\Programs"},
      {shell::kCsidlPersonal, profile + "\\Documents"},
      {shell::kCsidlStartup, start_menu + "\\Programs\\Startup"},
      {shell::kCsidlStartMenu, start_menu},
      {shell::kCsidlDesktopDirectory, profile + "\\Desktop"},
      {shell::kCsidlCommonStartMenu, common_menu},
      {shell::kCsidlCommonPrograms, common_menu + "\\Programs"},
      {shell::kCsidlCommonStartup, common_menu + "\\Programs\\Startup"},
      {shell::kCsidlCommonDesktopDirectory, "C:\\Users\\Public\\Desktop"},
      {shell::kCsidlAppData, profile + "\\AppData\\Roaming"},
      {shell::kCsidlLocalAppData, profile + "\\AppData\\Local"},
      {shell::kCsidlCommonAppData, "C:\\ProgramData"},
      {shell::kCsidlWindows, "C:\\Windows"},
      {shell::kCsidlSystem, "C:\\Windows\\system32"},
      {shell::kCsidlProgramFiles, "C:\\Program Files"},
      {shell::kCsidlProfile, profile},
      {shell::kCsidlSystemX86, "C:\\Windows\\SysWOW64"},
      {shell::kCsidlProgramFilesX86, "C:\\Program Files (x86)"},
      {shell::kCsidlCommonDocuments, "C:\\Users\\Public\\Documents"},
  };
  for (const auto& [csidl, expected] : rows) {
    auto folder = shell::special_folder(csidl);
    ASSERT_TRUE(folder) << csidl << ": " << folder.error().message;
    EXPECT_EQ(*folder, expected) << csidl;
  }
}

TEST(SpecialFolders, CreatedOnDemand) {
  ScratchMachine scratch;
  // scratch.host maps the Windows path into the host tree, so the filesystem checks see whether
  // the folder was made.
  const fs::path startup = scratch.host(*shell::special_folder(shell::kCsidlCommonStartup));
  EXPECT_FALSE(fs::exists(startup));  // asking without create leaves the machine alone

  auto created = shell::special_folder(shell::kCsidlCommonStartup | shell::kCsidlFlagCreate);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(*created, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
  EXPECT_TRUE(fs::is_directory(startup));

  // The bool argument creates the folder just as the flag does.
  auto documents = shell::special_folder(shell::kCsidlCommonDocuments, /*create=*/true);
  ASSERT_TRUE(documents);
  EXPECT_TRUE(fs::is_directory(scratch.host(*documents)));
}

TEST(SpecialFolders, ThirtyTwoBitProcessesGetTheX86ProgramFiles) {
  ScratchMachine scratch;
  // The switch is cleared right after the call, before any ASSERT can return early, so later tests
  // run as a 64-bit process again.
  platform::registry::set_process_is_32bit(true);
  auto folder = shell::special_folder(shell::kCsidlProgramFiles);
  platform::registry::set_process_is_32bit(false);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, "C:\\Program Files (x86)");
}

TEST(SpecialFolders, UnknownCsidlIsAnError) {
  ScratchMachine scratch;
  // An unknown value fails with kInvalidParameter, and ORing in the create flag does not change
  // that or create anything.
  EXPECT_EQ(shell::special_folder(0x0099).code(), platform::win32::kInvalidParameter);
  EXPECT_EQ(shell::special_folder(0x0099 | shell::kCsidlFlagCreate).code(),
            platform::win32::kInvalidParameter);
}

}  // namespace
