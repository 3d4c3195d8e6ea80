/*
 * Tests the pieces of an elevated provisioning run: waiting for the process, naming the work
 * folder, reading the result file and cleaning up. FakeElevatedProcess hands
 * wait_for_elevated_process a poll that moves the fake clock instead of sleeping, so timeouts and
 * waiting lines can be counted exactly. The fixture writes files into a work folder and calls
 * read_provisioning_outcome, which must remove the folder in every case and log
 * powershell_completed.
 */
#include "ai_tools/codex/provisioning.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "helper/log_capture.h"
#include "platform/clock.h"
#include "support/fake_clock.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

using namespace std::chrono;
using Poll = std::variant<StillRunning, ProcessEnded, WaitFailedWith>;

// The space after the event name stops one event from matching a longer one it prefixes; +7 skips
// past "detail=".
std::vector<std::string> details(const knt::test::LogCapture& log, std::string_view event) {
  std::vector<std::string> out;
  for (const std::string& line : log.messages_starting("ai_tools codex_install")) {
    if (line.find(fmt::format("event={} ", event)) != std::string::npos) {
      out.push_back(line.substr(line.find("detail=") + 7));
    }
  }
  return out;
}

// A process handle on the fake clock: a wait moves time to the process's end or to the wait's
// timeout, whichever comes first (no sleep), and records each timeout asked for.
struct FakeElevatedProcess {
  knt::test::FakeClock& clock;
  steady_clock::time_point ends_at;
  std::vector<milliseconds> timeouts;

  // The lambda captures this, so the struct must outlive every call to the wait.
  ElevatedWait wait() {
    return [this](milliseconds timeout) -> Poll {
      timeouts.push_back(timeout);
      const auto left = duration_cast<milliseconds>(ends_at - clock.steady_now());
      // Example: ending 70ms after start with a 5000ms timeout leaves 70 ≤ 5000, so the clock
      // moves 70ms and the process ends.
      if (left > timeout) {
        clock.advance(timeout);
        return StillRunning{};
      }
      clock.advance(left);
      return ProcessEnded{.exit_code = 0, .exit_code_error = {}};
    };
  }
};

TEST(ElevatedWait, EndsWhenTheProcessEndsWithWaitingLinesEveryThirtySeconds) {
  struct Case {
    milliseconds run;
    size_t rounds;
    std::vector<std::string> waiting;
  };
  // A 70ms run ends in the first 5 s poll and 5001ms needs two. A 65s run takes 13 polls, since at
  // 60s the 5000ms left is not more than the timeout, and it logs waiting at 30s and 60s.
  for (const Case& c : {Case{70ms, 1, {}}, Case{5001ms, 2, {}},
                        Case{65s, 13, {"elapsed_ms=30000", "elapsed_ms=60000"}}}) {
    knt::test::ScopedFakeClock clock;
    knt::test::LogCapture log;
    const auto trace = trace::CodexInstallTrace::start("helper-1-0");
    const auto start = platform::clock().steady_now();
    FakeElevatedProcess process{clock.clock(), start + c.run, {}};
    ElevatedWaitEnd end = wait_for_elevated_process(process.wait(), trace, start);
    ASSERT_TRUE(end.ok()) << c.run.count();
    EXPECT_EQ(end->exit_code, 0u);
    EXPECT_EQ(platform::clock().steady_now() - start, c.run);
    // No sleeps: all time passes inside the poll's timeout.
    EXPECT_TRUE(clock->sleeps().empty()) << c.run.count();
    EXPECT_EQ(process.timeouts, std::vector<milliseconds>(c.rounds, 5000ms)) << c.run.count();
    EXPECT_EQ(details(log, "waiting"), c.waiting) << c.run.count();
  }
}

TEST(ElevatedWait, StopsAfterTwentyMinutesOrAFailedWait) {
  {
    knt::test::ScopedFakeClock clock;
    knt::test::LogCapture log;
    const auto trace = trace::CodexInstallTrace::start("helper-1-0");
    const auto start = platform::clock().steady_now();
    // A process that outlives the limit is polled 1200s / 5s = 240 times, with one waiting line
    // per 30s, giving 40.
    FakeElevatedProcess process{clock.clock(), start + 24h, {}};
    ElevatedWaitEnd end = wait_for_elevated_process(process.wait(), trace, start);
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error(), "process did not finish within 1200 seconds");
    EXPECT_EQ(platform::clock().steady_now() - start, 1200s);
    EXPECT_EQ(process.timeouts.size(), 240u);
    EXPECT_EQ(details(log, "waiting").size(), 40u);
  }
  knt::test::ScopedFakeClock clock;
  knt::test::LogCapture log;
  const auto trace = trace::CodexInstallTrace::start("helper-1-0");
  // A poll that fails at once ends the wait with that OS error and before any waiting line.
  ElevatedWaitEnd end = wait_for_elevated_process([](milliseconds) { return Poll(WaitFailedWith{6}); },
                                                  trace, platform::clock().steady_now());
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), "wait for elevated Windows PowerShell failed (OS_ERROR_6)");
  EXPECT_TRUE(details(log, "waiting").empty());
}

TEST(ProvisioningWorkFolder, BesideThePackageWithASafeToken) {
  // The folder is ".codex-provision-" plus the sanitised token, in the package's folder; a bare
  // file name with no folder gives nullopt.
  EXPECT_EQ(provisioning_work_folder("C:\\cache\\ai_tools\\codex\\Codex.msix", "helper-17-0"),
            "C:\\cache\\ai_tools\\codex\\.codex-provision-helper-17-0");
  EXPECT_EQ(provisioning_work_folder("C:\\c\\Codex.msix", "op/1 ..\\x"),
            "C:\\c\\.codex-provision-op_1____x");
  EXPECT_EQ(provisioning_work_folder("Codex.msix", "helper-1-0"), std::nullopt);
}

class ProvisioningResultFile : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(machine_.host(kWork)); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(machine_.host(std::string(kWork) + "\\" + name), std::ios::binary) << bytes;
  }
  // The clock is never advanced here, so the logged duration is 0.
  ProvisioningOutcome read(std::optional<uint32_t> exit_code) {
    return read_provisioning_outcome(kWork, 4242, ProcessEnded{.exit_code = exit_code,
                                                               .exit_code_error = {}},
                                     platform::clock().steady_now(), trace_);
  }

  static constexpr const char* kWork = "C:\\cache\\.codex-provision-helper-1-0";
  knt::test::ScratchMachine machine_;
  knt::test::ScopedFakeClock clock_;
  knt::test::LogCapture log_;
  trace::CodexInstallTrace trace_ = trace::CodexInstallTrace::start("helper-1-0");
};

TEST_F(ProvisioningResultFile, OutcomesOfTheResultFile) {
  const std::string ok = R"({"success":true,"provisioned":true,"existingProvisioned":false,"errorCode":null,"errorMessage":null,"errorPhase":null,"errorType":null,"fullyQualifiedErrorId":null,"categoryInfo":null})";
  struct Case {
    std::optional<std::string> result;  // nothing: no result file
    std::optional<uint32_t> exit_code;
    std::string kind;
    std::string reason_part;
  };
  // An existingProvisioned result with exit code 1 is still accepted, so a good result outweighs
  // the exit code. The other cases cover a missing file, a BOM, trailing text, a non-UTF-8 byte,
  // and success without provisioned.
  const Case cases[] = {
      {ok, 0, "succeeded", ""},
      {R"({"success":true,"provisioned":true,"existingProvisioned":true})", 1, "existing", ""},
      {std::nullopt, 2, "exited",
       "elevated provisioning process 4242 exited with code 2 (0x00000002), but its result is "
       "unavailable: read C:\\cache\\.codex-provision-helper-1-0\\codex-provision-result.json: "},
      {"\xEF\xBB\xBF" + ok, 0, "exited", "unexpected byte-order mark"},
      {ok + "\nextra", 0, "exited", "parse C:\\cache\\.codex-provision-helper-1-0\\codex-provision-result.json: "},
      {"{\"success\":true,\"provisioned\":true,\"m\":\"\xff\"}", 0, "exited", "decode "},
      {R"({"success":true,"provisioned":false})", 1, "failed",
       "code=unknown phase=unknown type=unknown fully_qualified_error_id=unknown category=unknown "
       "message=Add-AppxProvisionedPackage failed without details exit_code=1 (0x00000001)"},
  };
  for (const Case& c : cases) {
    // Recreated because the previous case's read removed the folder.
    std::filesystem::create_directories(machine_.host(kWork));
    if (c.result) write("codex-provision-result.json", *c.result);
    // A leftover temp file each round; its 7 bytes show up in the log as temp_result_bytes.
    write("codex-provision-result.json.tmp", "partial");
    const ProvisioningOutcome outcome = read(c.exit_code);
    if (c.kind == "succeeded" || c.kind == "existing") {
      ASSERT_TRUE(std::holds_alternative<ProvisioningSucceeded>(outcome)) << c.kind;
      EXPECT_EQ(std::get<ProvisioningSucceeded>(outcome).existing_provisioned, c.kind == "existing");
    } else if (c.kind == "exited") {
      ASSERT_TRUE(std::holds_alternative<ProvisioningExitedWithoutResult>(outcome)) << c.reason_part;
      EXPECT_NE(std::get<ProvisioningExitedWithoutResult>(outcome).reason.find(c.reason_part),
                std::string::npos)
          << std::get<ProvisioningExitedWithoutResult>(outcome).reason;
    } else {
      ASSERT_TRUE(std::holds_alternative<ProvisioningFailed>(outcome));
      EXPECT_EQ(std::get<ProvisioningFailed>(outcome).reason, c.reason_part);
    }
    // The work files and the folder are gone in every case.
    EXPECT_FALSE(std::filesystem::exists(machine_.host(kWork))) << c.kind;
  }
  const auto completed = details(log_, "powershell_completed");
  ASSERT_EQ(completed.size(), std::size(cases));
  // The third case has no result file, so result_bytes is None while "partial" counts 7 bytes.
  EXPECT_EQ(completed[2], "duration_ms=0 pid=4242 exit_code=2 (0x00000002) exit_code_error=none "
                          "result_bytes=None temp_result_bytes=Some(7)");
  // "accepted" is logged only for the two succeeded cases, in case order.
  EXPECT_EQ(details(log_, "accepted"),
            (std::vector<std::string>{"existing_provisioned=false", "existing_provisioned=true"}));
}

// The known result file is removed, but the unexpected file keeps the folder in place. The warning
// carries 145, Windows' "directory not empty" error.
TEST_F(ProvisioningResultFile, CleanupLeavesAFolderWithOtherFilesAndWarns) {
  write("codex-provision-result.json", "{}");
  write("other.log", "left by the elevated process");
  cleanup_provisioning_files(kWork, trace_);
  EXPECT_FALSE(std::filesystem::exists(machine_.host(std::string(kWork) + "\\codex-provision-result.json")));
  const auto warned = details(log_, "cleanup_directory_failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].ends_with("raw_os_error=Some(145)")) << warned[0];
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex
