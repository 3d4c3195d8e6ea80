/*
 * Runs the capability probe script under a 45-second limit, takes the JSON report out of its
 * output and judges it through find_capability_report and judge_capability_report. It traces the
 * start and, on success, the duration, recommendation and App Installer state. A failure to run
 * the script or to find the report is traced as probe_failed with a fallback_to_preflight detail,
 * then returned as an error.
 */
#include <chrono>


#include <fmt/format.h>

#include "ai_tools/codex/capability.h"
#include "ai_tools/powershell/powershell_runner.h"
#include "ai_tools/codex/powershell_scripts.h"
#include "platform/clock.h"

namespace lumivane_lib::ai_tools::codex {

common::Expected<CapabilityAdvice, std::string> run_capability_probe(const trace::CodexInstallTrace& trace) {
  constexpr uint64_t kTimeoutSeconds = 45;
  const auto start = platform::clock().steady_now();
  trace::info(trace, "capability", "started", "checking Windows MSIX deployment");
  // Wraps the failure in the Expected return type so both early exits share one trace line.
  const auto failed = [&](const std::string& failure) {
    trace::warn(trace, "capability", "probe_failed",
                fmt::format("fallback_to_preflight detail={}", failure));
    return common::Expected<CapabilityAdvice, std::string>(common::unexpected(failure));
  };
  auto output = powershell::run_powershell(kCapabilityProbeScript, kTimeoutSeconds, trace, "capability");
  if (!output) return failed(output.error());
  auto report = find_capability_report(*output);
  if (!report) return failed(report.error());
  CapabilityAdvice advice = judge_capability_report(*report, trace);
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::clock().steady_now() - start);
  trace::info(trace, "capability", "completed",
              fmt::format("duration_ms={} recommendation={} app_installer_installed={}",
                          duration.count(), recommendation_name(advice.advice.recommendation),
                          advice.app_installer_installed));
  return advice;
}

}  // namespace lumivane_lib::ai_tools::codex
