// What the system reports to a program: its version, WOW64, drives; ExitWindowsEx recorded.
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/errors.h"
#include "platform/privileges.h"
#include "platform/registry.h"
#include "support/scratch_machine.h"

namespace platform::system_info {
namespace {

using knt::test::ScratchMachine;

TEST(SystemInfo, GetVersionReportsWhatAnUnmanifestedProgramSees) {
  struct Case {
    uint32_t major, minor, build;
    uint32_t expected;
  };
  const Case cases[] = {
      {10, 0, 22631, 0x23F00206},  // Windows 11 says 6.2.9200
      {6, 3, 9600, 0x23F00206},    // Windows 8.1 likewise
      {6, 2, 9200, 0x23F00206},
      {6, 1, 7601, 0x1DB10106},    // Windows 7 reports itself
  };
  for (const Case& c : cases) {
    ScratchMachine machine({{"major_version", c.major}, {"minor_version", c.minor}, {"build_number", c.build}});
    auto version = get_version();
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(*version, c.expected) << c.major << "." << c.minor;
  }
}

TEST(SystemInfo, Wow64IsA32BitProgramOnA64BitMachine) {
  // The 32-bit flag is changed outside any ScratchMachine's settings, so its first value is saved
  // here and put back at the end.
  const bool was_32bit = registry::process_is_32bit();
  {
    ScratchMachine machine;
    registry::set_process_is_32bit(true);
    EXPECT_TRUE(*is_wow64_process());
    registry::set_process_is_32bit(false);
    EXPECT_FALSE(*is_wow64_process());
  }
  {
    // With processor_architecture 0, even a 32-bit process is not WOW64; with the machine's
    // default, it is.
    ScratchMachine machine({{"processor_architecture", 0}});
    registry::set_process_is_32bit(true);
    EXPECT_FALSE(*is_wow64_process());
  }
  registry::set_process_is_32bit(was_32bit);
}

TEST(SystemInfo, DrivesAndTheirTypesComeFromTheVolumes) {
  ScratchMachine machine({{"volumes", nlohmann::json::array({{{"letter", "C"}, {"drive_type", "fixed"}},
                                                             {{"letter", "D"}, {"drive_type", "fixed"}},
                                                             {{"letter", "E"}, {"drive_type", "cdrom"}},
                                                             {{"letter", "Z"}, {"drive_type", "remote"}}})}});
  // Each letter has one bit, counting from A at bit 0: C is bit 2, D bit 3, E bit 4 and Z bit 25.
  EXPECT_EQ(*logical_drives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25));
  // drive_type accepts a root in either case, ending in a backslash, a slash or nothing. An
  // unknown letter, or a path below the root, gives NoRootDir.
  EXPECT_EQ(drive_type("C:\\"), DriveType::Fixed);
  EXPECT_EQ(drive_type("d:"), DriveType::Fixed);
  EXPECT_EQ(drive_type("E:\\"), DriveType::Cdrom);
  EXPECT_EQ(drive_type("Z:/"), DriveType::Remote);
  EXPECT_EQ(drive_type("F:\\"), DriveType::NoRootDir);
  EXPECT_EQ(drive_type("C:\\Windows"), DriveType::NoRootDir);
}

TEST(SystemInfo, ExitWindowsIsRecordedOnlyWithThePrivilegeEnabled) {
  ScratchMachine machine;
  // Privilege state is reset at the start and at the end so that no enabled privilege carries over
  // between tests.
  privileges::reset_for_testing();
  // Without SeShutdownPrivilege enabled the call fails and nothing is recorded, which is why only
  // the two later calls appear below, in order, each with its flags and reason.
  EXPECT_EQ(exit_windows(kEwxReboot, 0x80020003).code(), win32::kPrivilegeNotHeld);
  ASSERT_TRUE(privileges::adjust("SeShutdownPrivilege", true).ok());
  ASSERT_TRUE(exit_windows(kEwxReboot, 0x80020003).ok());
  ASSERT_TRUE(exit_windows(kEwxLogoff, 0).ok());
  auto requests = shutdown_requests();
  ASSERT_TRUE(requests.ok());
  ASSERT_EQ(requests->size(), 2u);
  EXPECT_EQ((*requests)[0].flags, kEwxReboot);
  EXPECT_EQ((*requests)[0].reason, 0x80020003u);
  EXPECT_EQ((*requests)[1].flags, kEwxLogoff);
  privileges::reset_for_testing();
}

}  // namespace
}  // namespace platform::system_info
