// The taskkill stand-in: /PID n /T /F ends that process tree of the machine; a process outside the
// machine is not found and left alone.
#include <gtest/gtest.h>

#include <string>

#include "platform/call_record.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "standins/standin_runner.h"
#include "support/scratch_machine.h"

namespace {

using knt::test::run_standin;
using knt::test::ScratchMachine;
namespace process = platform::process;

constexpr const char* kTaskkill = "C:\\Windows\\System32\\taskkill.exe";
constexpr const char* kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

class Taskkill : public ::testing::Test {
 protected:
  void SetUp() override {
    knt::test::install_standins(machine_);
    machine_.set("standins", {{"powershell", {{"delay_ms", 60000}}}});
  }
  // A machine process that runs until it is ended.
  process::Child start_long_runner() {
    auto child = process::start({.application = kPowerShell,
                                 .command_line = "powershell.exe -NoProfile -Command Get-WindowsOptionalFeature "
                                                 "-Online -FeatureName 'VirtualMachinePlatform' -ErrorAction Stop",
                                 .std_out = process::Stdio::Null,
                                 .std_err = process::Stdio::Null});
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(child.ok());
    return std::move(*child);
  }
  ScratchMachine machine_;
};

TEST_F(Taskkill, EndsTheTreeOfAMachineProcess) {
  process::Child child = start_long_runner();
  auto run = run_standin(kTaskkill, "taskkill.exe /PID " + std::to_string(child.pid()) + " /T /F");
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_EQ(run.out, "SUCCESS: The process with PID " + std::to_string(child.pid()) + " has been terminated.\r\n");
  auto code = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.ok());
  // The ended process reports exit code 1, not the code taskkill itself exits with.
  EXPECT_EQ(*code, 1u);
  auto calls = platform::calls::list({.standin = "taskkill.exe"});
  ASSERT_TRUE(calls.ok());
  ASSERT_EQ(calls->size(), 1u);
  // The recorded arguments leave out the program name that starts the command line.
  EXPECT_EQ((*calls)[0].arguments, nlohmann::json({"/PID", std::to_string(child.pid()), "/T", "/F"}));
}

TEST_F(Taskkill, AProcessOutsideTheMachineIsNotFound) {
  // The test program's own process was not started inside the scratch machine, so taskkill must
  // not find it and must leave it running.
  const uint32_t self = platform::current_process_id();
  auto run = run_standin(kTaskkill, "taskkill.exe /PID " + std::to_string(self) + " /T /F");
  EXPECT_EQ(run.exit_code, 128u);
  EXPECT_EQ(run.err, "ERROR: The process \"" + std::to_string(self) + "\" not found.\r\n");
}

TEST_F(Taskkill, RefusesACommandLineItDoesNotTake) {
  // Four shapes it refuses: no arguments, the /IM form, a PID that is not a number, and /PID
  // without a value; each exits with 1.
  for (const char* arguments : {"", "/IM x.exe", "/PID abc /F", "/PID"}) {
    auto run = run_standin(kTaskkill, std::string("taskkill.exe ") + arguments);
    EXPECT_EQ(run.exit_code, 1u) << arguments;
  }
}

}  // namespace
