/*
 * Tests private_folder::create on a ScratchMachine, whose host() maps a Windows path to a host
 * path. One test makes five folders under one parent and checks that each is a new directory named
 * with the prefix, the process id and a further suffix, with owner-only permissions and a name of
 * its own. The other checks the error codes for a missing parent and for an overlong path.
 */
#include "platform/private_folder.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/process_id.h"
#include "support/scratch_machine.h"

namespace platform::private_folder {
namespace {

TEST(PrivateFolderTest, EachCallMakesANewFolderOnlyTheUserMayEnter) {
  knt::test::ScratchMachine machine;
  std::filesystem::create_directories(machine.host("C:\\Temp"));
  std::set<std::string> made;
  for (int i = 0; i < 5; ++i) {
    auto folder = create("C:\\Temp\\", "Run_");
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_TRUE(path::file_name(*folder).starts_with("Run_" + std::to_string(current_process_id()) + "_"));
    EXPECT_EQ(path::parent(*folder), "C:\\Temp");
    const auto status = std::filesystem::symlink_status(machine.host(*folder));
    EXPECT_EQ(status.type(), std::filesystem::file_type::directory);
    // Masking with perms::all drops the special bits, so only the nine access bits are compared.
    // symlink_status keeps a link in the folder's place from passing as a directory.
    EXPECT_EQ(status.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    made.insert(*folder);
  }
  EXPECT_EQ(made.size(), 5u);
}

TEST(PrivateFolderTest, AMissingParentOrAnOverlongPathIsRefused) {
  knt::test::ScratchMachine machine;
  auto missing = create("C:\\NoSuchFolder\\", "Run_");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.code(), 3u);
  auto overlong = create("C:\\" + std::string(250, 'a') + "\\", "Run_");
  ASSERT_FALSE(overlong);
  EXPECT_EQ(overlong.code(), 206u);
}

}  // namespace
}  // namespace platform::private_folder
