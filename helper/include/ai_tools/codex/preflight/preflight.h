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
#include "ai_tools/trace/trace.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::preflight {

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
// From the manifest it judges the processor architecture, the target device family and the
// package dependencies.
RouteAdvice run_native_preflight(const inventory::msix::AppxManifestInfo& manifest,
                                 const PackageManagerAccess& package_manager,
                                 const trace::CodexInstallTrace& trace);

}  // namespace lumivane_lib::ai_tools::codex::preflight
