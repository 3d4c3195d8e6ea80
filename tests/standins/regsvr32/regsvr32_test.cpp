// The regsvr32 stand-in: the command line Lua_RegistDll builds, the DLL's registration entry
// called for real, regsvr32's exit codes and messages, and every request recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dll_registrations.h"
#include "standins/standin_runner.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;
namespace fs = std::filesystem;
namespace reg = platform::dll_registrations;
using knt::test::run_standin;
using knt::test::ScratchMachine;

// run_standin launches this path, and install_standins in SetUp puts the program that answers
// there.
constexpr const char* kRegsvr32 = "C:\\Windows\\SysWOW64\\regsvr32.exe";
// This is a std::string so it can be joined with + when building the expected messages.
const std::string kDll = "C:\\Program Files (x86)\\Corvanta\\CorvantaShell.dll";

class Regsvr32 : public ::testing::Test {
 protected:
  // The test DLL is copied to kDll, with its folders created first, so registration loads a real
  // library and calls its entry points.
  void SetUp() override {
    knt::test::install_standins(machine_);
    const fs::path dll = machine_.host(kDll);
    fs::create_directories(dll.parent_path());
    fs::copy_file(KNT_TEST_DLL, dll);
  }
  // The line Lua_RegistDll starts: "regsvr32 ", the switches, a space and the quoted path.
  knt::test::StandinRun regsvr32(const std::string& switches, const std::string& dll,
                                 std::vector<std::pair<std::string, std::string>> environment = {}) {
    // The environment pairs are passed on to run_standin, which is how a case can set
    // REGSVR32_TEST_HRESULT.
    return run_standin(kRegsvr32, "regsvr32 " + switches + " \"" + dll + "\"", std::move(environment));
  }
  ScratchMachine machine_;
};

// With /s, success is only recorded: the dialog log must not exist afterwards.
TEST_F(Regsvr32, RegistersSilentlyAndRecordsTheRequest) {
  auto run = regsvr32("/s", kDll);
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  auto records = reg::list();
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  // The record keeps the path exactly as quoted on the command line.
  EXPECT_EQ((*records)[0].dll_path, kDll);
  EXPECT_FALSE((*records)[0].unregister);
  EXPECT_EQ((*records)[0].result, 0u);
  EXPECT_EQ((*records)[0].detail, "DllRegisterServer in " + kDll + " succeeded.");
  EXPECT_FALSE(fs::exists(machine_.root() / "dialogs.log"));
}

TEST_F(Regsvr32, WithoutSlashSTheUserIsTold) {
  // Empty switches leave two spaces before the quoted path, as Lua_RegistDll builds the line.
  auto run = regsvr32("", kDll);
  // Showing the dialog does not change the exit code, which is 0 as with /s.
  EXPECT_EQ(run.exit_code, 0u);
  // Without /s, the caption and the success text both go to dialogs.log at the machine root.
  const std::string log = read_host_file(machine_.root() / "dialogs.log");
  EXPECT_NE(log.find("caption: RegSvr32"), std::string::npos) << log;
  EXPECT_NE(log.find("DllRegisterServer in " + kDll + " succeeded."), std::string::npos) << log;
}

TEST_F(Regsvr32, ExitCodesOfTheFailures) {
  fs::create_directories(machine_.host("C:\\Temp"));
  std::ofstream(machine_.host("C:\\Temp\\text.dll")) << "not a library";
  struct Case {
    const char* what;
    std::string switches;
    std::string dll;
    std::vector<std::pair<std::string, std::string>> environment;
    uint32_t exit_code;
    const char* message;
  };
  // Exit code 3 means loading failed, whether the file is missing or is not a library. Code 4
  // means the entry point is absent, as the expected message says of DllUnregisterServer in kDll.
  // Code 5 means registration returned a failure code, given here through REGSVR32_TEST_HRESULT.
  const Case cases[] = {
      {"a missing DLL", "/u /s", "C:\\Missing\\old.dll", {}, 3, "failed to load"},
      {"a file that is no library", "/s", "C:\\Temp\\text.dll", {}, 3, "failed to load"},
      {"no unregistration entry", "/u /s", kDll, {}, 4, "the entry-point DllUnregisterServer was not found"},
      {"a failing registration", "/s", kDll, {{"REGSVR32_TEST_HRESULT", "80004005"}}, 5,
       "failed with error code 0x80004005"},
  };
  // All cases run on one machine, so their records pile up in case order.
  for (const Case& c : cases) {
    auto run = regsvr32(c.switches, c.dll, c.environment);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
  }
  // Failed requests are still recorded, four in all. The first is an unregister with result 3, and
  // records 2 and 3 carry the same results as their exit codes.
  auto records = reg::list();
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 4u);
  EXPECT_TRUE((*records)[0].unregister);
  EXPECT_EQ((*records)[0].result, 3u);
  EXPECT_EQ((*records)[2].result, 4u);
  EXPECT_EQ((*records)[3].result, 5u);
}

// Command-line errors exit with 1, and the last check shows no registration is recorded for them.
TEST_F(Regsvr32, ABadCommandLineFailsWithRegsvr32sMessage) {
  auto flag = run_standin(kRegsvr32, "regsvr32 /x \"" + kDll + "\"");
  EXPECT_EQ(flag.exit_code, 1u);
  EXPECT_NE(flag.err.find("Unrecognized flag: /x"), std::string::npos) << flag.err;
  // Here /s is given with no DLL path after it.
  auto nothing = run_standin(kRegsvr32, "regsvr32 /s");
  EXPECT_EQ(nothing.exit_code, 1u);
  EXPECT_NE(nothing.err.find("you must provide a binary name"), std::string::npos);
  EXPECT_TRUE(reg::list()->empty());
}

}  // namespace
