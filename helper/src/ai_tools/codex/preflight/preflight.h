// The native MSIX preflight: without PowerShell, whether the Codex package can be deployed as
// MSIX here (package manager, sideloading policy, architecture, Windows version, dependencies).
// It never fails: what it cannot decide is a warning, what it can decide is a blocker.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai_tools/codex/preflight/dependencies.h"
#include "ai_tools/codex/route.h"
#include "ai_tools/codex/trace.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::preflight {

struct TargetDeviceFamily {
  std::string name;
  std::string min_version;
  std::optional<std::string> max_version_tested{};
};

// The parts of the package's manifest that the preflight judges.
struct PreflightPackage {
  std::string architecture;  // as written in the manifest
  std::optional<TargetDeviceFamily> target_family;
  std::vector<PackageDependency> dependencies;
};

// The Windows Runtime package manager as the preflight needs it.
struct PackageManagerAccess {
  // Nothing when PackageManager could be activated, else the activation error.
  std::function<std::optional<std::string>()> activate;
  // FindPackagesForUser("") as names and versions, packages whose id, name or version cannot be
  // read left out; or the error text of the listing.
  std::function<common::Expected<std::vector<InstalledPackage>, std::string>()> list_packages;
};

// Runs every check, writes the preflight trace lines and returns PreferMsix with "native MSIX
// deployment prerequisites look healthy", or Portable with the blockers joined by "; ".
RouteAdvice run_native_preflight(const PreflightPackage& package,
                                 const PackageManagerAccess& package_manager,
                                 const CodexInstallTrace& trace);

}  // namespace lumivane_lib::ai_tools::codex::preflight
