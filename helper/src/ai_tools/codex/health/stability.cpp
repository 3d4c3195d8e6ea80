/*
 * Polls a registration probe until the status shows no transient issue for an unbroken
 * kStableHold, and returns true only in that case. It returns false if the probe fails, if the
 * package is still unregistered after kRegistrationGrace, or if kStabilityTimeout passes first.
 * All timing comes from platform::clock().
 */
#include "ai_tools/codex/health/stability.h"

#include <fmt/format.h>

#include "ai_tools/codex/health/status.h"
#include "platform/clock.h"

namespace lumivane_lib::ai_tools::codex::health {
namespace {

using namespace std::chrono;

constexpr std::string_view kPhase = "deployment";

std::string joined(const std::vector<std::string>& issues) {
  return fmt::format("{}", fmt::join(issues, "|"));
}

long long ms_since(steady_clock::time_point start) {
  return duration_cast<milliseconds>(platform::clock().steady_now() - start).count();
}

}  // namespace

bool wait_for_stability(const trace::CodexInstallTrace& trace, const RegistrationProbe& probe) {
  const auto start = platform::clock().steady_now();
  const auto deadline = start + kStabilityTimeout;
  const auto grace_end = start + kRegistrationGrace;
  trace::info(trace, kPhase, "stability_wait_started",
              fmt::format("identity={} timeout_ms={} stable_hold_ms={} poll_ms={}", kIdentity,
                          kStabilityTimeout.count(), kStableHold.count(), kStabilityPoll.count()));
  // stable_since marks the start of the current unbroken run of transient-free polls. last_logged
  // holds the transient set last written to the trace, so an unchanged set is logged only once.
  std::optional<steady_clock::time_point> stable_since;
  std::optional<std::vector<std::string>> last_logged;
  for (;;) {
    auto look = probe();
    if (!look) {
      trace::warn(trace, kPhase, "stability_probe_failed",
                  fmt::format("detail={} action=continue_normal_validation", look.error()));
      return false;
    }
    const auto now = platform::clock().steady_now();
    // Before grace_end, an unregistered package just keeps polling, still bounded by the deadline
    // below.
    if (!look->has_value()) {
      if (now >= grace_end) {
        trace::info(trace, kPhase, "stability_not_registered",
                    fmt::format("identity={} duration_ms={}", kIdentity, ms_since(start)));
        return false;
      }
    } else {
      std::vector<std::string> transient;
      for (const std::string& issue : **look) {
        if (is_transient_status_issue(issue)) transient.push_back(issue);
      }
      if (transient.empty()) {
        if (!stable_since) stable_since = now;
        // Both durations are truncated to whole seconds. For example, a 2500 ms hold is met once
        // 2000 ms have passed, and a hold under one second is met on the first clean poll.
        if (duration_cast<seconds>(now - *stable_since) >= duration_cast<seconds>(kStableHold)) {
          trace::info(trace, kPhase, "stability_completed",
                      fmt::format("identity={} duration_ms={}", kIdentity, ms_since(start)));
          return true;
        }
      } else {
        // Any transient issue restarts the hold, which begins again at the next clean poll.
        stable_since.reset();
        if (transient != last_logged) {
          trace::info(trace, kPhase, "stability_waiting",
                      fmt::format("identity={} elapsed_ms={} status_issues={}", kIdentity,
                                  ms_since(start), joined(transient)));
          last_logged = std::move(transient);
        }
      }
    }
    // The deadline is checked against a fresh clock reading, so a poll that ends past it gives up
    // without sleeping. The timeout message reports the last logged transient set, which can be
    // older than the latest poll.
    if (platform::clock().steady_now() >= deadline) {
      trace::warn(trace, kPhase, "stability_timeout",
                  fmt::format("identity={} timeout_ms={} last_status_issues={} "
                              "action=continue_static_validation",
                              kIdentity, kStabilityTimeout.count(),
                              last_logged ? joined(*last_logged) : std::string("none")));
      return false;
    }
    platform::clock().sleep_for(kStabilityPoll);
  }
}

}  // namespace lumivane_lib::ai_tools::codex::health
