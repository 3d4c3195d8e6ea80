/*
 * Checks the installer's system requirements in two ways. IsSupportedVersion and
 * IsSupportedArchitecture get chosen numbers directly. Start-up then runs on scratch machines set
 * to a given build, Windows version or processor, where a refusal shows a warning box, ends with 0
 * and comes before the scripts are run.
 */
#include "system_checks.h"

#include <gmock/gmock.h>

#include "installer_test.h"

namespace kntsetup::installer::test {
namespace {

using ::testing::HasSubstr;

struct VersionCase {
  bool known;
  uint32_t major;
  uint32_t build;
  bool supported;
};

TEST(VersionCheckTest, AcceptsWindows10Build19041AndLater) {
  // The line falls between builds 19040 and 19041 of major 10. Neither kBuildFlagBits nor
  // 0x80000000 on the build lifts 19040 over it. Major 11 passes at any build, and an unknown
  // version is refused whatever its numbers.
  const VersionCase cases[] = {
      {true, 10, 19040, false},
      {true, 10, 19041, true},
      {true, 10, 22631, true},
      {true, 10, 19041 | kBuildFlagBits, true},
      {true, 10, 19040 | kBuildFlagBits, false},
      {true, 10, 19040 | 0x80000000u, false},
      {true, 11, 100, true},
      {true, 6, 30000, false},
      {false, 10, 22631, false},
  };
  for (const VersionCase& c : cases) {
    EXPECT_EQ(IsSupportedVersion(c.known, c.major, c.build), c.supported)
        << c.major << " build " << std::hex << c.build;
  }
}

TEST(ArchitectureCheckTest, AcceptsOnly64BitProcessors) {
  // Architecture values 9 and 6 are accepted; 0 and 12 are refused.
  EXPECT_TRUE(IsSupportedArchitecture(9));
  EXPECT_TRUE(IsSupportedArchitecture(6));
  EXPECT_FALSE(IsSupportedArchitecture(0));
  EXPECT_FALSE(IsSupportedArchitecture(12));
}

class Build19041Test : public InstallerTest {
 protected:
  // The machine reports build 19041, the lowest build accepted.
  Build19041Test() : InstallerTest({{"build_number", 19041}}) {}
};

TEST_F(Build19041Test, NtVersionNumbersCarryTheFlagBitsOnTheBuild) {
  // minor starts at 7, so the check shows that the call writes 0 into it.
  uint32_t major = 0, minor = 7, build = 0;
  ASSERT_TRUE(GetNtVersionNumbers(major, minor, build));
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(minor, 0u);
  // The build comes back with kBuildFlagBits set, which IsSupportedVersion accepts according to
  // the table above.
  EXPECT_EQ(build, 19041u | kBuildFlagBits);
}

TEST_F(Build19041Test, StartUpPasses) {
  EXPECT_EQ(run(""), 0);
  EXPECT_THAT(install_log(), HasSubstr("run chosen: window"));
  EXPECT_EQ(dialogs_log(), "");
}

class Build19040Test : public InstallerTest {
 protected:
  Build19040Test() : InstallerTest({{"build_number", 19040}}) {}
};

TEST_F(Build19040Test, StartUpShowsTheRefusalAndEndsWithZero) {
  // Even with the silent switch, the refusal is a box and the exit code is 0.
  EXPECT_EQ(run("/InstallSlience true"), 0);
  const std::string dialogs = dialogs_log();
  EXPECT_THAT(dialogs, HasSubstr("Codex 需要 Windows 10 2004 (build 19041) 或更高版本，当前系统版本过低，不支持安装。"));
  EXPECT_THAT(dialogs, HasSubstr("caption: 提示"));
  EXPECT_THAT(dialogs, HasSubstr("MB_ICONWARNING"));
  EXPECT_THAT(install_log(), ::testing::Not(HasSubstr("scripts GLOBAL_VAR.LUAC")));
}

class Windows7Test : public InstallerTest {
 protected:
  // Major 6 with build 7601 fails the version check.
  Windows7Test() : InstallerTest({{"major_version", 6}, {"minor_version", 1}, {"build_number", 7601}}) {}
};

TEST_F(Windows7Test, StartUpShowsTheRefusal) {
  EXPECT_EQ(run(""), 0);
  EXPECT_THAT(dialogs_log(), HasSubstr("build 19041"));
}

class X86MachineTest : public InstallerTest {
 protected:
  X86MachineTest() : InstallerTest({{"processor_architecture", 0}}) {}
};

TEST_F(X86MachineTest, StartUpRefusesA32BitSystem) {
  EXPECT_EQ(run("/InstallSlience true"), 0);
  EXPECT_THAT(dialogs_log(), HasSubstr("目前只支持64位Windows操作系统！"));
  // The 32-bit refusal comes first, so the build message is never shown.
  EXPECT_THAT(dialogs_log(), ::testing::Not(HasSubstr("build 19041")));
}

}  // namespace
}  // namespace kntsetup::installer::test
