/*
 * Tests wait_for_stability and the status-issue filters under a fake clock, so no test really
 * sleeps. A probe returns the registration's issue list, an empty optional for no registration, or
 * an error string. The wait polls it: stable once transient issues clear, false on no
 * registration, probe failure or timeout. Tests check the events logged under "ai_tools
 * codex_install" and, through total_slept, how long the wait slept. The logged settings are a
 * 30000 ms timeout, a 2000 ms stable hold and 500 ms polls.
 */
#include "ai_tools/codex/health/stability.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai_tools/codex/health/status.h"
#include "helper/log_capture.h"
#include "support/fake_clock.h"

namespace lumivane_lib::ai_tools::codex::health {
namespace {

using namespace std::chrono;
using Issues = std::vector<std::string>;
using Look = common::Expected<std::optional<Issues>, std::string>;

// A registration whose status the test scripts by the time since the wait began.
RegistrationProbe scripted(knt::test::FakeClock& clock, std::function<Look(milliseconds)> at) {
  // The start time is taken when the probe is built, just before the wait begins; the lambda holds
  // the clock by reference, so the clock must outlive the probe, as it does in each test.
  const auto start = clock.steady_now();
  return [&clock, start, at] {
    return at(duration_cast<milliseconds>(clock.steady_now() - start));
  };
}

// An empty list still means registered, just with no issues, unlike an empty optional, which means
// no registration.
Look registered(Issues issues) { return Look(std::optional<Issues>(std::move(issues))); }

std::vector<std::string> events(const knt::test::LogCapture& log, std::string_view event) {
  std::vector<std::string> out;
  for (const std::string& line : log.messages_starting("ai_tools codex_install")) {
    if (line.find(fmt::format("event={} ", event)) != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(StabilityWait, ServicingForFiveSecondsThenStableAtSeven) {
  knt::test::ScopedFakeClock clock;
  knt::test::LogCapture log;
  const auto trace = trace::CodexInstallTrace::start("helper-1-0");
  // Servicing clears at 5000 ms, and the 2000 ms stable hold then gives duration_ms=7000; one
  // waiting line at elapsed_ms=0 shows repeated equal issues are logged once.
  const bool stable = wait_for_stability(trace, scripted(clock.clock(), [](milliseconds t) {
    return t < 5000ms ? registered({"Servicing=true"}) : registered({});
  }));
  EXPECT_TRUE(stable);
  ASSERT_EQ(events(log, "stability_waiting").size(), 1u);
  EXPECT_TRUE(events(log, "stability_waiting")[0].ends_with(
      "detail=identity=OpenAI.Codex elapsed_ms=0 status_issues=Servicing=true"));
  const auto done = events(log, "stability_completed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].ends_with("detail=identity=OpenAI.Codex duration_ms=7000")) << done[0];
  EXPECT_TRUE(events(log, "stability_wait_started")[0].ends_with(
      "detail=identity=OpenAI.Codex timeout_ms=30000 stable_hold_ms=2000 poll_ms=500"));
}

TEST(StabilityWait, EveryChangeOfTransientIssuesIsLogged) {
  knt::test::ScopedFakeClock clock;
  knt::test::LogCapture log;
  const auto trace = trace::CodexInstallTrace::start("helper-1-0");
  int round = 0;
  // Odd rounds give DeploymentInProgress and even ones Servicing, so each of rounds 1 to 6 changes
  // the issues and logs a line; round 7 gives only Disabled=true, which is not transient, so the
  // wait ends stable with 6 lines.
  const bool stable = wait_for_stability(trace, [&round]() -> Look {
    ++round;
    if (round > 6) return registered({"Disabled=true"});  // not transient: stable
    return registered({round % 2 ? "DeploymentInProgress=true" : "Servicing=true"});
  });
  EXPECT_TRUE(stable);
  const auto waiting = events(log, "stability_waiting");
  ASSERT_EQ(waiting.size(), 6u);
  EXPECT_TRUE(waiting[0].ends_with("status_issues=DeploymentInProgress=true"));
  EXPECT_TRUE(waiting[1].ends_with("status_issues=Servicing=true"));
}

TEST(StabilityWait, EndsWithoutStabilityForEachReason) {
  struct Case {
    std::function<Look(milliseconds)> at;
    std::string event;
    std::string detail_end;
    milliseconds slept;
  };
  // No registration ends after 2000 ms; no registration for 1000 ms then an error ends at the
  // error; transient issues that never clear end at the 30000 ms timeout, with the last issues
  // joined by "|".
  const Case cases[] = {
      {[](milliseconds) { return Look(std::optional<Issues>()); },
       "stability_not_registered", "identity=OpenAI.Codex duration_ms=2000", 2000ms},
      {[](milliseconds t) {
         // The error first appears once 1000 ms have passed, which is why 1000 ms is the expected
         // sleep.
         return t < 1000ms ? Look(std::optional<Issues>()) : Look(common::unexpected(std::string("read package status: 0x8000FFFF")));
       },
       "stability_probe_failed", "detail=read package status: 0x8000FFFF action=continue_normal_validation", 1000ms},
      {[](milliseconds) { return registered({"DeploymentInProgress=true", "Servicing=true"}); },
       "stability_timeout",
       "identity=OpenAI.Codex timeout_ms=30000 last_status_issues=DeploymentInProgress=true|Servicing=true "
       "action=continue_static_validation",
       30000ms},
  };
  for (const Case& c : cases) {
    // A fresh clock per case, so total_slept counts only this case's waits.
    knt::test::ScopedFakeClock clock;
    knt::test::LogCapture log;
    const auto trace = trace::CodexInstallTrace::start("helper-1-0");
    EXPECT_FALSE(wait_for_stability(trace, scripted(clock.clock(), c.at))) << c.event;
    const auto lines = events(log, c.event);
    ASSERT_EQ(lines.size(), 1u) << c.event << "\n" << log.text();
    EXPECT_TRUE(lines[0].ends_with(c.detail_end)) << lines[0];
    EXPECT_EQ(clock->total_slept(), c.slept) << c.event;
  }
}

TEST(StatusIssues, BlockingIssuesLeaveSignatureAndOptionallyTransient) {
  const Issues all = {"VerifyIsOK=false", "Disabled=true", "Servicing=true",
                      "DeploymentInProgress=true"};
  // VerifyIsOK=false never blocks; allowing transient issues also drops Servicing and
  // DeploymentInProgress, leaving Disabled=true, and the kept issues stay in input order.
  EXPECT_EQ(blocking_status_issues(all, false),
            (Issues{"Disabled=true", "Servicing=true", "DeploymentInProgress=true"}));
  EXPECT_EQ(blocking_status_issues(all, true), (Issues{"Disabled=true"}));
  EXPECT_TRUE(blocking_status_issues({"VerifyIsOK=false"}, false).empty());
  EXPECT_TRUE(is_transient_status_issue("Servicing=true"));
  // The value counts too: Servicing=false is not a transient issue.
  EXPECT_FALSE(is_transient_status_issue("Servicing=false"));
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::health
