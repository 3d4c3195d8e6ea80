// After the elevated step: is Claude registered for the current user? Two passes of ten
// attempts two seconds apart, with one re-registration between them. The outcome is only logged.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "ai_tools/claude/claude.h"
#include "ai_tools/claude/powershell_scripts.h"
#include "ai_tools/inventory/msix/status.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/packages.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace pkg = platform::packages;
using Failure = common::Unexpected<std::string>;

// Up to 2 × 10 probes; within a pass the first attempt runs at once and each later one waits 2000
// ms, so a pass that never sees the package waits 9 × 2 s = 18 s.
constexpr uint32_t kPasses = 2;
constexpr uint32_t kAttemptsPerPass = 10;
constexpr uint32_t kRetryWaitMs = 2000;

spdlog::logger& log() { return logging::logger(kLogTarget); }
// A separate logger, used only for the final line saying that the route goes on without a
// confirmed registration.
spdlog::logger& workflow_log() { return logging::logger("lumivane_lib::ai_tools::ai_tool_helper"); }

// The defaults (not registered, version "none", no issues) are what probe_once returns when no
// package matches.
struct ProbeAnswer {
  bool registered = false;
  bool healthy = false;
  std::string version = "none";
  std::vector<std::string> issues;
};

common::Expected<ProbeAnswer, std::string> probe_once() {
  auto manager = pkg::PackageManager::activate();
  if (!manager) return Failure{"activate PackageManager: " + manager.error().message};
  auto packages = manager->find_packages_for_user("");
  if (!packages) return Failure{"enumerate current-user packages: " + packages.error().message};
  const pkg::Package* newest = nullptr;
  pkg::Version newest_version;
  // A failure reading any package's id, name or version ends this attempt, even when that package
  // is not Claude.
  for (const pkg::Package& package : *packages) {
    auto id = package.id();
    if (!id) return Failure{"read package id: " + id.error().message};
    auto name = id->name();
    if (!name) return Failure{"read package name: " + name.error().message};
    // Names compare without regard to ASCII case.
    if (platform::path::ascii_lower(*name) != platform::path::ascii_lower(kPackageIdentity)) continue;
    auto version = id->version();
    if (!version) return Failure{"read Claude package version: " + version.error().message};
    // Keeps the highest version; of equal versions, the first one listed stays.
    if (newest == nullptr || newest_version < *version) {
      newest = &package;
      newest_version = *version;
    }
  }
  if (newest == nullptr) return ProbeAnswer{};
  // Only the newest matching package is checked, and it counts as healthy when it reports no
  // issues.
  auto issues = inventory::msix::package_status_issues(*newest, false);
  if (!issues) return Failure{issues.error()};
  return ProbeAnswer{.registered = true, .healthy = issues->empty(), .version = newest_version.text(),
                     .issues = std::move(*issues)};
}

std::string issues_text(const std::vector<std::string>& issues) {
  return issues.empty() ? std::string("none") : fmt::format("{}", fmt::join(issues, ","));
}

// One pass; true when a registered package ended the probes.
bool run_pass(std::string_view context, uint32_t pass) {
  for (uint32_t attempt = 1; attempt <= kAttemptsPerPass; ++attempt) {
    if (attempt > 1) {
      log().info("ai_tools claude_current_user_probe_retry_wait context={} pass={}/{} next_attempt={} wait_ms={}",
                 context, pass, kPasses, attempt, kRetryWaitMs);
      platform::clock().sleep_for(std::chrono::milliseconds(kRetryWaitMs));
    }
    auto answer = probe_once();
    // A failed probe uses up an attempt: it is logged and the next attempt follows after the usual
    // wait.
    if (!answer) {
      log().warn("ai_tools claude_current_user_probe_failed context={} pass={}/{} attempt={}/{} error={}",
                 context, pass, kPasses, attempt, kAttemptsPerPass, answer.error());
      continue;
    }
    log().info("ai_tools claude_current_user_probe context={} pass={}/{} attempt={}/{} registered={} "
               "healthy={} version={} status_issues={}",
               context, pass, kPasses, attempt, kAttemptsPerPass, answer->registered, answer->healthy,
               answer->version, issues_text(answer->issues));
    if (!answer->registered) continue;
    // A registered but unhealthy package still ends the pass with true; it only adds a warning.
    if (!answer->healthy) {
      log().warn("ai_tools claude_current_user_registered_but_unhealthy context={} pass={}/{} attempt={} "
                 "status_issues={}",
                 context, pass, kPasses, attempt, issues_text(answer->issues));
    }
    return true;
  }
  return false;
}

}  // namespace

// Reports nothing to the caller: the outcome is only logged. If the re-registration script fails,
// the second pass still runs, since the package may yet appear.
void probe_current_user_registration(std::string_view context, std::string_view msix_path) {
  if (run_pass(context, 1)) return;
  log().info("ai_tools claude_retry_current_user_registration context={} package={}", context, msix_path);
  if (auto again = run_powershell(reregistration_script(powershell_quote(msix_path))); !again) {
    log().warn("ai_tools claude_retry_current_user_registration_failed context={} error={}", context,
               again.error());
  }
  if (run_pass(context, 2)) return;
  workflow_log().warn("corvanta_helper claude_registration_timeout action=continue_reboot_may_be_required");
}

}  // namespace lumivane_lib::ai_tools::claude
