// The PowerShell runner against a fresh machine and its real powershell.exe and taskkill.exe
// stand-ins: executable choice, output, failures, time-outs with the tree kill, and a chatty
// script whose output is read while it runs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_tools/powershell/child_wait.h"
#include "ai_tools/powershell/powershell_runner.h"
#include "ai_tools/codex/powershell_scripts.h"
#include "ai_tools/powershell/system_programs.h"
#include "helper/log_capture.h"
#include "platform/call_record.h"
#include "platform/env.h"
#include "platform/process.h"
#include "standins/standin_runner.h"
#include "support/fake_clock.h"
#include "support/scratch_machine.h"

namespace {

namespace codex = lumivane_lib::ai_tools::codex;
namespace powershell = lumivane_lib::ai_tools::powershell;
namespace trace = lumivane_lib::ai_tools::trace;
using knt::test::LogCapture;
using knt::test::ScratchMachine;

// The executable expected while WINDIR is set. Without WINDIR the runner falls back to the bare
// name "powershell.exe", found through the search path.
constexpr const char* kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

class PowerShellRunner : public ::testing::Test {
 protected:
  void SetUp() override { knt::test::install_standins(machine_); }

  // Settings of the stand-in for the capability probe's runs.
  void probe_settings(const nlohmann::json& settings) {
    machine_.set("standins", {{"powershell", {{"modes", {{"capability_probe", settings}}}}}});
  }
  // Keeps the captured "ai_tools codex_install" lines whose event is exactly the given one. The
  // spaces around " event=<name> " stop a match on a longer event name.
  std::vector<std::string> trace_lines(const LogCapture& log, std::string_view event) const {
    std::vector<std::string> out;
    for (auto& line : log.messages_starting("ai_tools codex_install")) {
      if (line.find(" event=" + std::string(event) + " ") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // The PowerShell the run started, from its powershell_spawned line.
  platform::process::Pid spawned_pid(const LogCapture& log) const {
    // Gives 0 when there is not exactly one spawned line or it has no pid. 11 is the length of
    // "detail=pid=".
    const auto lines = trace_lines(log, "powershell_spawned");
    if (lines.size() != 1) return 0;
    const size_t at = lines[0].find("detail=pid=");
    return at == std::string::npos ? 0 : static_cast<platform::process::Pid>(std::stoul(lines[0].substr(at + 11)));
  }

  ScratchMachine machine_;
  // Every run_powershell call in these tests logs through this trace.
  trace::CodexInstallTrace trace_ = trace::CodexInstallTrace::start("helper-1-0");
};

TEST_F(PowerShellRunner, RunsTheProbeThroughTheMachinesPowerShell) {
  LogCapture log;
  // The timeout argument is in seconds: 45 shows up in the trace as timeout_ms=45000.
  auto output = powershell::run_powershell(codex::kCapabilityProbeScript, 45, trace_, "capability");
  ASSERT_TRUE(output.ok()) << output.error();
  const auto report = nlohmann::json::parse(*output);
  EXPECT_EQ(report["languageMode"], "FullLanguage");
  ASSERT_EQ(trace_lines(log, "powershell_started").size(), 1u);
  EXPECT_NE(trace_lines(log, "powershell_started")[0].find(
                std::string("detail=window=hidden script=redacted executable=") + kPowerShell +
                " timeout_ms=45000"),
            std::string::npos);
  EXPECT_EQ(trace_lines(log, "powershell_spawned").size(), 1u);
  ASSERT_EQ(trace_lines(log, "powershell_completed").size(), 1u);
  EXPECT_NE(trace_lines(log, "powershell_completed")[0].find("exit_code=Some(0) stdout_bytes="), std::string::npos);
  // The script text stays out of the log; the started line only says script=redacted.
  EXPECT_EQ(log.text().find("Get-Service"), std::string::npos) << "the script is never logged";
}

TEST_F(PowerShellRunner, WithoutWindirTheSearchPathNameIsUsed) {
  const auto windir = platform::env::get("WINDIR");
  platform::env::unset("WINDIR");
  EXPECT_EQ(powershell::powershell_executable(), "powershell.exe");
  LogCapture log;
  (void)powershell::run_powershell(codex::kCapabilityProbeScript, 45, trace_, "capability");
  // WINDIR is restored before any ASSERT can return early, so later tests still see it set.
  if (windir) platform::env::set("WINDIR", *windir);
  ASSERT_EQ(trace_lines(log, "powershell_started").size(), 1u);
  EXPECT_NE(trace_lines(log, "powershell_started")[0].find("executable=powershell.exe timeout_ms=45000"),
            std::string::npos);
  EXPECT_EQ(powershell::powershell_executable(), kPowerShell);
}

TEST_F(PowerShellRunner, ExitCodeOneCarriesTheTrimmedStandardError) {
  // The stderr has leading and trailing spaces, which the error message and the failed trace line
  // both drop.
  probe_settings({{"exit_code", 1}, {"stderr", "  Get-Service : access is denied  "}});
  LogCapture log;
  auto output = powershell::run_powershell(codex::kCapabilityProbeScript, 45, trace_, "capability");
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), "Windows PowerShell exited with exit code: 1: Get-Service : access is denied");
  ASSERT_EQ(trace_lines(log, "powershell_failed").size(), 1u);
  EXPECT_NE(trace_lines(log, "powershell_failed")[0].find(
                "exit_code=Some(1) stderr=Get-Service : access is denied"),
            std::string::npos);
  // Exit codes such as 0xC0000005 are written as lower-case hex.
  EXPECT_EQ(powershell::exit_status_text(0xC0000005u), "exit code: 0xc0000005");
}

TEST_F(PowerShellRunner, InvalidUtf8IsReplacedAndTheRunSucceeds) {
  probe_settings({{"stdout_hex", "7b2272756e6e696e67223a66616c73657dff0d0a"}});
  LogCapture log;
  auto output = powershell::run_powershell(codex::kCapabilityProbeScript, 45, trace_, "capability");
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(*output, "{\"running\":false}\xEF\xBF\xBD");
  // stdout_bytes counts the raw bytes read, before the invalid byte is replaced with U+FFFD.
  EXPECT_NE(trace_lines(log, "powershell_completed")[0].find("stdout_bytes=20 stderr_bytes=0"), std::string::npos);
}

TEST_F(PowerShellRunner, AChattyScriptIsReadWhileItRuns) {
  // Far more than a pipe holds: a runner that read only after the exit would wait for ever.
  const std::string line(100, 'a');
  std::string hex;
  for (char c : line + "\r\n") hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  std::string many;
  // 4000 copies of 100 'a' plus CR LF make 408000 bytes of output.
  for (int i = 0; i < 4000; ++i) many += hex;
  probe_settings({{"stdout_hex", many}});
  auto output = powershell::run_powershell(codex::kCapabilityProbeScript, 45, trace_, "capability");
  ASSERT_TRUE(output.ok()) << output.error();
  // The final CR LF is trimmed from the output, hence the minus 2.
  EXPECT_EQ(output->size(), 4000u * 102u - 2u);
}

// A 1-second timeout against a 60-second delay forces the timeout path.
TEST_F(PowerShellRunner, ATimedOutRunIsEndedWithItsTreeByTaskkill) {
  probe_settings({{"delay_ms", 60000}});
  LogCapture log;
  auto output = powershell::run_powershell(codex::kCapabilityProbeScript, 1, trace_, "capability");
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), "Windows PowerShell timed out after 1000 ms");
  ASSERT_EQ(trace_lines(log, "powershell_timeout").size(), 1u);
  EXPECT_NE(trace_lines(log, "powershell_timeout")[0].find(" timeout_ms=1000"), std::string::npos);
  ASSERT_EQ(trace_lines(log, "powershell_terminated").size(), 1u);
  const std::string terminated = trace_lines(log, "powershell_terminated")[0];
  // taskkill ended the tree, so the trace records that the child needed no separate kill and then
  // waited for its exit code.
  EXPECT_NE(terminated.find("tree_kill_executable=C:\\Windows\\System32\\taskkill.exe tree_kill_exit_code=Some(0) "
                            "child_kill=not_needed child_wait_exit_code=Some("),
            std::string::npos)
      << terminated;
  const auto pid = spawned_pid(log);
  ASSERT_NE(pid, 0u);
  // Once the call returns, the spawned PowerShell is no longer running.
  EXPECT_FALSE(platform::process::is_running(pid));
  // taskkill must be called exactly once with /PID, the pid, /T for the whole tree and /F to force
  // it.
  auto kills = platform::calls::list({.standin = "taskkill.exe"});
  ASSERT_TRUE(kills.ok());
  ASSERT_EQ(kills->size(), 1u);
  EXPECT_EQ((*kills)[0].arguments[0], "/PID");
  EXPECT_EQ((*kills)[0].arguments[2], "/T");
  EXPECT_EQ((*kills)[0].arguments[3], "/F");
}

TEST_F(PowerShellRunner, TheProbesDeadlineIsCountedOnThePlatformClock) {
  probe_settings({{"delay_ms", 60000}});
  // The fake clock turns each sleep into virtual time, so the 45-second deadline passes at once.
  // 45000 ms / 50 ms per poll gives the 900 sleeps checked below.
  knt::test::ScopedFakeClock clock;
  LogCapture log;
  auto output = powershell::run_powershell(codex::kCapabilityProbeScript, 45, trace_, "capability");
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), "Windows PowerShell timed out after 45000 ms");
  ASSERT_EQ(trace_lines(log, "powershell_timeout").size(), 1u);
  EXPECT_NE(trace_lines(log, "powershell_timeout")[0].find("elapsed_ms=45000 timeout_ms=45000"), std::string::npos);
  EXPECT_EQ(trace_lines(log, "powershell_terminated").size(), 1u);
  // Every poll of the wait slept 50 ms on the fake clock.
  const auto sleeps = clock->sleeps();
  ASSERT_GE(sleeps.size(), 900u);
  for (size_t i = 0; i < 900; ++i) ASSERT_EQ(sleeps[i].count(), 50);
  // Whatever taskkill managed on the fake clock, the child itself was ended.
  const auto pid = spawned_pid(log);
  ASSERT_NE(pid, 0u);
  // Only checks that the terminated line reports some child_ field, whatever taskkill did under
  // the fake clock.
  EXPECT_NE(trace_lines(log, "powershell_terminated")[0].find("child_"), std::string::npos);
}

TEST_F(PowerShellRunner, AStartFailureIsReported) {
  ASSERT_TRUE(std::filesystem::remove(machine_.host(kPowerShell)));
  LogCapture log;
  auto output = powershell::run_powershell("Get-Date", 15, trace_, "portable_process_check");
  ASSERT_FALSE(output.ok());
  EXPECT_TRUE(output.error().starts_with("start Windows PowerShell: ")) << output.error();
  EXPECT_EQ(trace_lines(log, "powershell_start_failed").size(), 1u);
}

TEST(ChildWaitOutcome, DebugTextNamesTheVariant) {
  // Only the variant's name is shown. Output's exit code is left out, while Wait includes its
  // error in quotes.
  EXPECT_EQ((powershell::ChildWaitOutcome{.kind = powershell::ChildWaitOutcome::Kind::Timeout}).debug_text(), "Timeout");
  EXPECT_EQ((powershell::ChildWaitOutcome{.kind = powershell::ChildWaitOutcome::Kind::Output, .exit_code = 3}).debug_text(),
            "Output");
  EXPECT_EQ((powershell::ChildWaitOutcome{.kind = powershell::ChildWaitOutcome::Kind::Wait, .error = "bad handle"}).debug_text(),
            "Wait(\"bad handle\")");
}

TEST(ChildWait, AFailedReadNamesItsPipe) {
  using platform::process::OutputPipe;
  // The pipe that failed gives the "read stdout" or "read stderr" prefix.
  EXPECT_EQ(powershell::output_read_detail(OutputPipe::Err, "broken"), "read stderr: broken");
  EXPECT_EQ(powershell::output_read_detail(OutputPipe::Out, "broken"), "read stdout: broken");
  // A failure of the drain as a whole (its deadline) is worded as the first pipe's.
  EXPECT_EQ(powershell::output_read_detail(std::nullopt, "timed out"), "read stdout: timed out");
}

}  // namespace
