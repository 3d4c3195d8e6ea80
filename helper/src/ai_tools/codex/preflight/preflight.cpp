/*
 * Decides whether native MSIX deployment looks workable for a package or whether the portable
 * route should be used. Each check traces its finding and may add a blocker to a shared Checks
 * record; any blocker switches the advice to Portable, with the blockers joined as the reason. The
 * package manager is checked first because its result gates the dependency check. An unknown
 * Windows version or a package list that cannot be read only warns instead of blocking.
 */
#include "ai_tools/codex/preflight/preflight.h"

#include <chrono>

#include <fmt/format.h>

#include "ai_tools/codex/preflight/architecture.h"
#include "ai_tools/codex/preflight/machine_facts.h"
#include "ai_tools/codex/preflight/versions.h"
#include "platform/clock.h"

namespace lumivane_lib::ai_tools::codex::preflight {
namespace {

constexpr std::string_view kPhase = "preflight";

// Collects blocker sentences across checks; trace is a reference, so a Checks value must not
// outlive the trace passed to run_native_preflight.
struct Checks {
  const trace::CodexInstallTrace& trace;
  std::vector<std::string> blockers;

  void check(std::string_view detail) { trace::info(trace, kPhase, "check", detail); }
  void warn(std::string_view detail) { trace::warn(trace, kPhase, "check", detail); }
};

bool check_package_manager(Checks& checks, const PackageManagerAccess& package_manager) {
  // An unset activate callback counts as an unavailable package manager and produces the same
  // blocker as a failed activation.
  std::optional<std::string> error =
      package_manager.activate ? package_manager.activate()
                               : std::optional<std::string>("PackageManager is not available");
  if (!error) {
    checks.check("name=package_manager available=true");
    return true;
  }
  checks.warn(fmt::format("name=package_manager available=false error={}", *error));
  checks.blockers.emplace_back("PackageManager is unavailable");
  return false;
}

void check_sideload_policy(Checks& checks) {
  const std::optional<SideloadPolicy> policy = read_sideload_policy();
  if (!policy) {
    // An absent policy value is logged but does not block; only an explicit value of 0 at the
    // first key found does.
    checks.check("name=sideload_policy value=not_set source=");
    return;
  }
  checks.check(fmt::format("name=sideload_policy value={} source={}", policy->value,
                           policy->source));
  if (policy->value == 0) {
    checks.blockers.push_back(fmt::format("AllowAllTrustedApps=0 at {}", policy->source));
  }
}

void check_architecture(Checks& checks, const inventory::msix::AppxManifestInfo& package) {
  const std::string system = system_architecture();
  // The manifest value is normalized here, while system_architecture already returns a normalized
  // name, so AMD64 in a manifest is checked as x64.
  const bool compatible =
      is_architecture_compatible(normalize_architecture(package.processor_architecture), system);
  checks.check(fmt::format("name=architecture package={} system={} compatible={}",
                           package.processor_architecture, system, compatible));
  if (!compatible) {
    checks.blockers.push_back(fmt::format(
        "package architecture {} is incompatible with the current system", package.processor_architecture));
  }
}

void check_windows_version(Checks& checks, const inventory::msix::TargetDeviceFamilyInfo& family) {
  const std::optional<std::string> current = read_windows_version();
  if (!current) {
    checks.warn(fmt::format("name=os_version current=unknown target_family={} minimum={} "
                            "action=continue",
                            family.name, family.min_version));
    return;
  }
  // The running version must compare at or above the family's minimum; the max tested version is
  // only logged and never blocks.
  const bool compatible = compare_versions(*current, family.min_version) >= 0;
  checks.check(fmt::format("name=os_version current={} target_family={} minimum={} "
                           "max_tested={} compatible={}",
                           *current, family.name, family.min_version,
                           family.max_version_tested.value_or("none"), compatible));
  if (!compatible) {
    checks.blockers.push_back(fmt::format("Windows version {} is older than package minimum {}",
                                          *current, family.min_version));
  }
}

void check_dependencies(Checks& checks, const inventory::msix::AppxManifestInfo& package,
                        const PackageManagerAccess& package_manager) {
  std::vector<std::string> missing;
  // With no declared dependencies the listing is skipped, and the check reports declared=0
  // missing=none.
  if (!package.package_dependencies.empty()) {
    auto packages = package_manager.list_packages();
    // A failed listing returns before any blocker is added, so unknown dependencies never steer
    // the route to Portable.
    if (!packages) {
      checks.warn(fmt::format("name=dependencies result=unknown action=continue error={}",
                              fmt::format("enumerate current-user dependency packages: {}",
                                          packages.error())));
      return;
    }
    missing = missing_dependencies(package.package_dependencies, *packages);
  }
  checks.check(fmt::format("name=dependencies declared={} missing={}",
                           package.package_dependencies.size(),
                           missing.empty() ? std::string("none") : fmt::format("{}", fmt::join(missing, "|"))));
  if (!missing.empty()) {
    checks.blockers.push_back(
        fmt::format("required MSIX dependencies are missing: {}", fmt::join(missing, ", ")));
  }
}

}  // namespace

RouteAdvice run_native_preflight(const inventory::msix::AppxManifestInfo& package,
                                 const PackageManagerAccess& package_manager,
                                 const trace::CodexInstallTrace& trace) {
  const auto start = platform::clock().steady_now();
  trace::info(trace, kPhase, "started", "checking native MSIX deployment prerequisites");
  Checks checks{.trace = trace, .blockers = {}};
  const bool manager_available = check_package_manager(checks, package_manager);
  check_sideload_policy(checks);
  check_architecture(checks, package);
  // Manifests without a target device family skip the version check entirely.
  if (package.target_device_family) check_windows_version(checks, *package.target_device_family);
  // When activation failed, the dependency check is skipped; its blocker already forces the
  // portable route.
  if (manager_available) check_dependencies(checks, package, package_manager);

  RouteAdvice advice;
  if (checks.blockers.empty()) {
    advice = {.recommendation = RouteRecommendation::PreferMsix,
              .reason = "native MSIX deployment prerequisites look healthy"};
  } else {
    advice = {.recommendation = RouteRecommendation::Portable,
              .reason = fmt::format("{}", fmt::join(checks.blockers, "; "))};
  }
  // The duration is measured on the steady clock from the start of the run to here, in whole
  // milliseconds.
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::clock().steady_now() - start);
  trace::info(trace, kPhase, "completed",
              fmt::format("duration_ms={} recommendation={} reason={}", duration.count(),
                          recommendation_name(advice.recommendation), advice.reason));
  return advice;
}

}  // namespace lumivane_lib::ai_tools::codex::preflight
