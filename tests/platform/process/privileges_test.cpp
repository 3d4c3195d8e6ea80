/*
 * Checks the privilege name table and the token that ScratchMachine sets up. Names map to LUIDs
 * and back, and an elevated token holds privileges it can switch on and off. On a standard token,
 * adjust reports a privilege it could not enable through last_error, the way AdjustTokenPrivileges
 * does.
 */
#include "platform/privileges.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/scratch_machine.h"

namespace {

namespace privileges = platform::privileges;

TEST(PrivilegesTest, NamesAndLuidsFollowTheTable) {
  knt::test::ScratchMachine machine;
  EXPECT_EQ(privileges::lookup("SeDebugPrivilege").value().low_part, 20u);
  // Lookup ignores case: the lower-case name still gives SeShutdownPrivilege's low part, 19.
  EXPECT_EQ(privileges::lookup("seshutdownprivilege").value().low_part, 19u);
  EXPECT_EQ(privileges::name_of({20, 0}), "SeDebugPrivilege");
  // Only the LUID with high part 0 names a privilege; {20, 1} names none.
  EXPECT_FALSE(privileges::name_of({20, 1}).has_value());
  EXPECT_EQ(privileges::lookup("SeNoSuchPrivilege").code(), privileges::kNoSuchPrivilege);
  EXPECT_EQ(privileges::adjust("SeNoSuchPrivilege", true).code(), privileges::kNoSuchPrivilege);
}

TEST(PrivilegesTest, AnElevatedTokenEnablesWhatItHolds) {
  knt::test::ScratchMachine machine({{"elevated", true}});
  privileges::reset_for_testing();
  EXPECT_TRUE(privileges::held("SeDebugPrivilege"));
  // Held is not enabled: the elevated token holds SeDebugPrivilege but starts with it off, while
  // SeChangeNotifyPrivilege starts on.
  EXPECT_FALSE(privileges::enabled("SeDebugPrivilege"));
  EXPECT_TRUE(privileges::enabled("SeChangeNotifyPrivilege"));
  ASSERT_EQ(privileges::adjust("SeDebugPrivilege", true).value_or(false), true);
  EXPECT_EQ(platform::win32::last_error(), 0u);
  EXPECT_TRUE(privileges::enabled("SeDebugPrivilege"));
  ASSERT_TRUE(privileges::adjust("SeChangeNotifyPrivilege", false).value_or(false));
  EXPECT_FALSE(privileges::enabled("SeChangeNotifyPrivilege"));
  EXPECT_FALSE(privileges::held("SeTcbPrivilege"));
  privileges::reset_for_testing();
}

TEST(PrivilegesTest, AStandardTokenReportsNotAllAssigned) {
  knt::test::ScratchMachine machine({{"elevated", false}});
  privileges::reset_for_testing();
  auto adjusted = privileges::adjust("SeDebugPrivilege", true);
  ASSERT_TRUE(adjusted.ok()) << "the call itself succeeds, as AdjustTokenPrivileges does";
  // The result is false and last_error is kNotAllAssigned because the standard token does not hold
  // SeDebugPrivilege. SeShutdownPrivilege, which it does hold, can still be enabled.
  EXPECT_FALSE(*adjusted);
  EXPECT_EQ(platform::win32::last_error(), platform::win32::kNotAllAssigned);
  EXPECT_FALSE(privileges::enabled("SeDebugPrivilege"));
  EXPECT_TRUE(privileges::adjust("SeShutdownPrivilege", true).value_or(false));
}

}  // namespace
