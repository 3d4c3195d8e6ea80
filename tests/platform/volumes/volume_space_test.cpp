// The volume of a path and its free space: the machine's setting wins, the host's figure is the
// fallback, and a path without a drive has no volume.
#include "platform/volume_space.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/scratch_machine.h"

namespace platform::volume_space {
namespace {

TEST(VolumeSpace, TheRootOfADrivePath) {
  knt::test::ScratchMachine machine;
  EXPECT_EQ(*volume_root("C:\\Users\\x\\pkg.msix"), "C:\\");
  EXPECT_EQ(*volume_root("d:/data"), "D:\\");
  EXPECT_EQ(volume_root("relative\\x").code(), win32::kInvalidName);
  EXPECT_EQ(volume_root("\\\\server\\share\\x").code(), win32::kInvalidName);
}

TEST(VolumeSpace, TheMachinesSettingWinsOverTheHostFigure) {
  knt::test::ScratchMachine machine(
      {{"volumes", nlohmann::json::array({{{"letter", "C"}, {"free_bytes", 12345}}})}});
  EXPECT_EQ(*free_bytes_available("C:\\not\\yet\\there"), 12345u);
}

TEST(VolumeSpace, WithoutASettingTheHostFileSystemAnswers) {
  knt::test::ScratchMachine machine;
  auto free = free_bytes_available("C:\\not\\yet\\there");
  ASSERT_TRUE(free) << free.error().message;
  EXPECT_GT(*free, 0u);
}

}  // namespace
}  // namespace platform::volume_space
