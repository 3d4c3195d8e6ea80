/*
 * Checks the native module layer on a machine whose build number is 19045. load_library finds
 * system modules by base name in any case and returns one handle for every spelling. Missing
 * modules, missing exports and unknown handles each give their own Win32 code, and an existing
 * file that is not a shared object is a bad format. get_proc_address gives a procedure that can be
 * cast and called directly, or passed to call with Cell arguments, which also reports the last
 * error.
 */
#include "platform/native_modules.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/scratch_machine.h"

namespace platform::native {
namespace {

class NativeModulesTest : public ::testing::Test {
 protected:
  // The build number is set so the version reported through ntdll can be checked against it.
  knt::test::ScratchMachine machine_{{{"build_number", 19045}}};
};

TEST_F(NativeModulesTest, SystemModulesAreFoundByBaseNameWithoutCase) {
  auto plain = load_library("kernel32");
  ASSERT_TRUE(plain);
  // A full path under System32 resolves to the same module as the bare base name.
  for (const char* name : {"KERNEL32.DLL", "Kernel32.dll", "C:\\Windows\\System32\\kernel32.dll"}) {
    auto other = load_library(name);
    ASSERT_TRUE(other) << name;
    EXPECT_EQ(*other, *plain) << name;
  }
  EXPECT_TRUE(load_library("shlwapi.dll"));
  EXPECT_TRUE(load_library("USER32"));
}

TEST_F(NativeModulesTest, MissingModulesAndExportsGiveTheirErrorNumbers) {
  EXPECT_EQ(load_library("nosuchmodule").code(), win32::kModNotFound);
  EXPECT_EQ(load_library("C:\\nowhere\\x.dll").code(), win32::kModNotFound);
  // A relative path is not searched for; it fails like a missing module.
  EXPECT_EQ(load_library("relative\\x.dll").code(), win32::kModNotFound);
  auto kernel32 = load_library("kernel32");
  ASSERT_TRUE(kernel32);
  EXPECT_EQ(get_proc_address(*kernel32, "NoSuchExport").code(), win32::kProcNotFound);
  // Export names match only in their exact case.
  EXPECT_EQ(get_proc_address(*kernel32, "sleep").code(), win32::kProcNotFound);  // exact case
  // An arbitrary number used as a handle is rejected for both lookup and free.
  EXPECT_EQ(get_proc_address(0x1234, "Sleep").code(), win32::kInvalidHandle);
  EXPECT_EQ(free_library(0x1234).code(), win32::kInvalidHandle);
}

TEST_F(NativeModulesTest, AFileThatIsNotASharedObjectIsABadFormat) {
  auto file = machine_.host("C:\\Test\\broken.dll");
  std::filesystem::create_directories(file.parent_path());
  // The file exists, so the error is kBadExeFormat rather than kModNotFound.
  std::ofstream(file) << "MZ not really";
  EXPECT_EQ(load_library("C:\\Test\\broken.dll").code(), win32::kBadExeFormat);
}

TEST_F(NativeModulesTest, TypedCallersGetTheExportsOwnFunction) {
  auto ntdll = load_library("ntdll.dll");
  ASSERT_TRUE(ntdll);
  auto procedure = get_proc_address(*ntdll, "RtlGetNtVersionNumbers");
  ASSERT_TRUE(procedure);
  using Function = void (*)(uint32_t*, uint32_t*, uint32_t*);
  uint32_t major = 0, minor = 0, build = 0;
  reinterpret_cast<Function>(procedure_address(*procedure))(&major, &minor, &build);
  EXPECT_EQ(major, 10u);
  // The build comes back with the bits 0xF0000000 set beside 19045.
  EXPECT_EQ(build, 19045u | 0xF0000000u);
  EXPECT_TRUE(free_library(*ntdll));
}

TEST_F(NativeModulesTest, CellCallsReturnTheResultAndTheLastError) {
  auto kernel32 = load_library("kernel32");
  ASSERT_TRUE(kernel32);
  auto set_error = get_proc_address(*kernel32, "SetLastError");
  auto get_error = get_proc_address(*kernel32, "GetLastError");
  ASSERT_TRUE(set_error && get_error);
  const Cell code[] = {183};
  // The second call reads back the 183 stored by the first, so the last error carries over between
  // calls.
  EXPECT_EQ(call(*set_error, code, false).last_error, 183u);
  EXPECT_EQ(call(*get_error, {}, false).value, 183u);
}

}  // namespace
}  // namespace platform::native
