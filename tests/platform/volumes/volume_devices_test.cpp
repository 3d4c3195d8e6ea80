// The storage answers of the machine's volumes: the drive strings, volumes mounted on folders,
// the device descriptor, the seek penalty and the device faults a test can set.
#include "platform/volume_devices.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/system_info.h"
#include "platform/volume_space.h"
#include "support/scratch_machine.h"

namespace platform::volume_devices {
namespace {

using nlohmann::json;

// Builds the settings most tests share: four lettered volumes listed out of letter order, one of
// them (F) with a device fault set, and one volume mounted on a folder of C with its own drive
// type and free space.
json machine_settings() {
  return {{"volumes", json::array({{{"letter", "D"}, {"bus", "USB"}, {"media", "HDD"}},
                                   {{"letter", "C"}, {"bus", "NVMe"}, {"media", "SSD"}},
                                   {{"letter", "E"}, {"drive_type", "removable"}, {"bus", "SD"},
                                    {"media", "unknown"}},
                                   {{"letter", "F"}, {"device_error", 5}}})},
          {"mounted_folders", json::array({{{"path", "C:\\Mounts\\Data"}, {"drive_type", "remote"},
                                            {"free_bytes", 777}}})}};
}

TEST(VolumeDevices, DriveStringsInLetterOrder) {
  knt::test::ScratchMachine machine(machine_settings());
  auto roots = logical_drive_strings();
  ASSERT_TRUE(roots);
  // The settings list D, C, E, F, so this order shows the strings are sorted by letter, each a
  // root ending in a backslash.
  EXPECT_EQ(*roots, (std::vector<std::string>{"C:\\", "D:\\", "E:\\", "F:\\"}));
}

TEST(VolumeDevices, AVolumeMountedOnAFolderIsItsOwnVolume) {
  knt::test::ScratchMachine machine(machine_settings());
  EXPECT_EQ(*volume_space::volume_root("C:\\Mounts\\Data\\x\\y.bin"), "C:\\Mounts\\Data\\");
  // The mount folder matches without regard to case and comes back spelled as in the settings,
  // with a trailing backslash.
  EXPECT_EQ(*volume_space::volume_root("c:\\mounts\\data"), "C:\\Mounts\\Data\\");
  // A folder whose name only begins with the mount's name is not inside it, so the path falls back
  // to the drive root.
  EXPECT_EQ(*volume_space::volume_root("C:\\Mounts\\DataX\\y"), "C:\\");
  // The free space comes from the mounted volume's own setting, not from C.
  EXPECT_EQ(*volume_space::free_bytes_available("C:\\Mounts\\Data\\x"), 777u);
  EXPECT_EQ(system_info::drive_type("C:\\Mounts\\Data\\"), system_info::DriveType::Remote);
  EXPECT_EQ(system_info::drive_type("C:\\"), system_info::DriveType::Fixed);
}

TEST(VolumeDevices, DescriptorAndSeekPenaltyFollowTheSettings) {
  knt::test::ScratchMachine machine(machine_settings());
  struct Case {
    const char* device;
    bool removable;
    BusType bus;
    std::optional<bool> penalty;  // nothing: the query fails
  };
  const Case cases[] = {
      {"\\\\.\\C:", false, BusType::Nvme, false},
      {"\\\\.\\d:", false, BusType::Usb, true},
      {"\\\\.\\E:", true, BusType::Sd, std::nullopt},
  };
  for (const Case& c : cases) {
    auto device = Device::open(c.device);
    ASSERT_TRUE(device) << c.device;
    auto descriptor = device->descriptor();
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->removable_media, c.removable) << c.device;
    EXPECT_EQ(descriptor->bus_type, c.bus) << c.device;
    auto penalty = device->incurs_seek_penalty();
    // The query must fail exactly in the cases that expect no answer, and succeed in every other.
    EXPECT_EQ(penalty.ok(), c.penalty.has_value()) << c.device;
    if (penalty && c.penalty) {
      EXPECT_EQ(*penalty, *c.penalty) << c.device;
    }
    if (!penalty) {
      EXPECT_EQ(penalty.error().code, 1u);
    }
    EXPECT_TRUE(device->close());
    // After close the descriptor query fails with the invalid-handle code, so a closed device
    // keeps no usable handle.
    EXPECT_EQ(device->descriptor().code(), win32::kInvalidHandle);
  }
}

TEST(VolumeDevices, OpeningFailsForFaultsMissingDrivesAndOtherForms) {
  knt::test::ScratchMachine machine(machine_settings());
  // The fault set for F comes back unchanged as the open error code.
  EXPECT_EQ(Device::open("\\\\.\\F:").code(), 5u);
  EXPECT_EQ(Device::open("\\\\.\\G:").code(), win32::kFileNotFound);
  // Only the device form with a drive letter and nothing after it opens; a plain root or a device
  // path with more after it is an invalid name.
  EXPECT_EQ(Device::open("C:\\").code(), win32::kInvalidName);
  EXPECT_EQ(Device::open("\\\\.\\C:\\x").code(), win32::kInvalidName);
  // Bus names match without case, and an unknown name maps to Unknown rather than failing.
  EXPECT_EQ(bus_type_from_name("nvmeof"), BusType::NvmeOf);
  EXPECT_EQ(bus_type_from_name("Thunderbolt"), BusType::Unknown);
}

TEST(VolumeDevices, AMountedFolderWithoutAnAbsolutePathIsIgnored) {
  knt::test::ScratchMachine machine(
      {{"mounted_folders", json::array({{{"path", "Mounts\\Data"}}, {{"path", 5}}})}});
  EXPECT_EQ(*volume_space::volume_root("C:\\Mounts\\Data\\x"), "C:\\");
}

}  // namespace
}  // namespace platform::volume_devices
