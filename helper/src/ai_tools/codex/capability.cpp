/*
 * Turns the JSON report of a PowerShell capability probe into an advice on how to install.
 * find_capability_report takes the report out of the script's text output. judge_capability_report
 * first writes one trace line per check, then gathers blockers: missing cmdlets, missing or
 * disabled services, a sideload policy of 0, a failed PackageManager activation, or a missing App
 * Installer. Any blocker leads to RouteRecommendation::Portable, with the blockers joined as the
 * reason; none leads to PreferMsix.
 */
#include "ai_tools/codex/capability.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/unicode.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

using Json = nlohmann::json;

// A missing key or a non-boolean value reads as false, so a report that leaves out
// "addAppxPackage" gets a blocker for it.
bool flag(const Json& report, const char* key) {
  const auto it = report.find(key);
  return it != report.end() && it->is_boolean() && it->get<bool>();
}

// A missing key or a non-string value gives an empty string, which the log lines and reasons print
// as nothing.
std::string text(const Json& report, const char* key) {
  const auto it = report.find(key);
  return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only an integer that fits in 64 bits signed counts; a fraction or anything else is not set.
std::optional<int64_t> policy_value(const Json& report) {
  const auto it = report.find("allowAllTrustedApps");
  if (it == report.end()) return std::nullopt;
  // Signed integers, negatives included, are taken as they are.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  // An unsigned value above INT64_MAX falls through to nullopt, the same as a key that is not set.
  if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(it->get<uint64_t>());
  }
  return std::nullopt;
}

// Key names are built from the prefix: "appxSvc" reads "appxSvcExists" and "appxSvcStartType". A
// service that is missing blocks, and so does one whose start type is "disabled" in any case.
// Every other start type, the empty one included, passes.
void check_service(const Json& report, const char* prefix, std::string_view name,
                   std::vector<std::string>& blockers) {
  const bool exists = flag(report, fmt::format("{}Exists", prefix).c_str());
  const std::string start_type = text(report, fmt::format("{}StartType", prefix).c_str());
  if (exists && platform::path::ascii_lower(start_type) == "disabled") {
    blockers.push_back(fmt::format("{} is disabled", name));
  } else if (!exists) {
    blockers.push_back(fmt::format("{} is missing", name));
  }
}

// Writes every check, including ones that pass, so the trace shows the full report even when the
// advice is PreferMsix.
void trace_checks(const Json& report, const std::optional<int64_t>& policy,
                  const trace::CodexInstallTrace& trace) {
  const auto check = [&](std::string detail) { trace::info(trace, "capability", "check", detail); };
  check(fmt::format("name=add_appx_package available={}", flag(report, "addAppxPackage")));
  check(fmt::format("name=add_appx_provisioned_package available={}",
                    flag(report, "addAppxProvisionedPackage")));
  check(fmt::format("name=appx_service exists={} status={} start_type={}",
                    flag(report, "appxSvcExists"), text(report, "appxSvcStatus"),
                    text(report, "appxSvcStartType")));
  check(fmt::format("name=clip_service exists={} status={} start_type={}",
                    flag(report, "clipSvcExists"), text(report, "clipSvcStatus"),
                    text(report, "clipSvcStartType")));
  check(fmt::format("name=sideload_policy value={} source={}",
                    policy ? std::to_string(*policy) : std::string("not_set"),
                    text(report, "allowAllTrustedAppsSource")));
  check(fmt::format("name=app_installer installed={} version={}",
                    flag(report, "appInstallerInstalled"), text(report, "appInstallerVersion")));
  check(fmt::format("name=package_manager known={} available={} language_mode={} error={}",
                    flag(report, "msixDeploymentKnown"), flag(report, "msixDeploymentOk"),
                    text(report, "languageMode"), text(report, "msixDeploymentError")));
}

}  // namespace

common::Expected<Json, std::string> find_capability_report(std::string_view output) {
  // Parsing with exceptions turned off yields a discarded value instead of throwing; output that
  // is a single JSON value in full is used as is.
  Json whole = Json::parse(output.begin(), output.end(), nullptr, false);
  if (!whole.is_discarded()) return whole;
  // Otherwise each line is tried in turn, and the first one that trims to "{...}" and parses wins.
  // Example: "WARNING: x\n{\"ok\":true}\n" yields the second line.
  size_t start = 0;
  // "<=" also visits the empty piece after a final newline; the loop ends through the npos break
  // on the last line.
  while (start <= output.size()) {
    const size_t end = output.find('\n', start);
    const std::string line =
        common::trim_white_space(output.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty() && line.front() == '{' && line.back() == '}') {
      Json parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) return parsed;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return common::unexpected(
      std::string("PowerShell capability output did not contain a valid JSON result"));
}

CapabilityAdvice judge_capability_report(const Json& report, const trace::CodexInstallTrace& trace) {
  const std::optional<int64_t> policy = policy_value(report);
  trace_checks(report, policy, trace);
  std::vector<std::string> blockers;
  if (!flag(report, "addAppxPackage")) blockers.emplace_back("Add-AppxPackage is unavailable");
  if (!flag(report, "addAppxProvisionedPackage")) {
    blockers.emplace_back("Add-AppxProvisionedPackage is unavailable");
  }
  check_service(report, "appxSvc", "AppXSvc", blockers);
  check_service(report, "clipSvc", "ClipSVC", blockers);
  // Only an explicit 0 blocks; an unset policy or any other value does not.
  if (policy && *policy == 0) {
    blockers.push_back(
        fmt::format("AllowAllTrustedApps=0 at {}", text(report, "allowAllTrustedAppsSource")));
  }
  // A failed activation counts only when the probe says it actually tested deployment
  // ("msixDeploymentKnown").
  if (flag(report, "msixDeploymentKnown") && !flag(report, "msixDeploymentOk")) {
    blockers.push_back(
        fmt::format("PackageManager activation failed: {}", text(report, "msixDeploymentError")));
  }
  const bool app_installer = flag(report, "appInstallerInstalled");
  if (!app_installer) blockers.emplace_back("Microsoft.DesktopAppInstaller is missing");
  // App Installer's presence is also reported on its own, apart from the blocker list.
  CapabilityAdvice result{.advice = {}, .app_installer_installed = app_installer};
  if (blockers.empty()) {
    result.advice = {.recommendation = RouteRecommendation::PreferMsix,
                     .reason = fmt::format("MSIX deployment has no explicit blocker; AppXSvc={}, policy={}",
                                           text(report, "appxSvcStatus"),
                                           policy ? std::to_string(*policy) : std::string("not set"))};
  } else {
    result.advice = {.recommendation = RouteRecommendation::Portable,
                     .reason = fmt::format("{}", fmt::join(blockers, "; "))};
  }
  return result;
}

}  // namespace lumivane_lib::ai_tools::codex
