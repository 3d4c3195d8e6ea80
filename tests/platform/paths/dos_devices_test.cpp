/*
 * Tests how the dos_devices layer names a scratch machine's drives. Configured volumes become
 * drive strings in their listed order and map to NT device names. A drive path can then be turned
 * into an NT path.
 */
#include "platform/dos_devices.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/scratch_machine.h"

namespace {

using nlohmann::json;
namespace dos = platform::dos_devices;

// Hard disks are numbered in listed order, skipping the cdrom: C is HarddiskVolume1 and D is
// HarddiskVolume2 though E stands between them, and E is CdRom0. Letters match in any case, but
// only a bare "X:" is a device name; "C:\" fails like an unknown letter.
TEST(DosDevicesTest, DrivesMapToNumberedDevices) {
  knt::test::ScratchMachine machine(
      {{"volumes", json::array({{{"letter", "C"}}, {{"letter", "E"}, {"drive_type", "cdrom"}},
                                {{"letter", "D"}}})}});
  EXPECT_EQ(dos::logical_drive_strings().value(),
            (std::vector<std::string>{"C:\\", "E:\\", "D:\\"}));
  EXPECT_EQ(dos::query_dos_device("C:").value(), "\\Device\\HarddiskVolume1");
  EXPECT_EQ(dos::query_dos_device("d:").value(), "\\Device\\HarddiskVolume2");
  EXPECT_EQ(dos::query_dos_device("E:").value(), "\\Device\\CdRom0");
  EXPECT_EQ(dos::query_dos_device("Z:").code(), platform::win32::kFileNotFound);
  EXPECT_EQ(dos::query_dos_device("C:\\").code(), platform::win32::kFileNotFound);
  EXPECT_EQ(dos::to_nt_path("c:/Windows/notepad.exe").value(),
            "\\Device\\HarddiskVolume1\\Windows\\notepad.exe");
  EXPECT_FALSE(dos::to_nt_path("relative\\x").ok());
}

}  // namespace
