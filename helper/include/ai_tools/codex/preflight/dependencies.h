// Package dependencies declared by the Codex manifest against the current user's packages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ai_tools/inventory/msix/manifest.h"

namespace lumivane_lib::ai_tools::codex::preflight {

using PackageDependency = inventory::msix::PackageDependencyInfo;

// One registered package of the current user: its name and "{}.{}.{}.{}" version.
struct InstalledPackage {
  std::string name;
  std::string version;
};

// Nothing when a package of that name (ASCII case-insensitive) has a version not lower than the
// minimum ("0.0.0.0" when absent); the architecture is not compared. Otherwise the description
// "{}>={} arch={}" (name, minimum or "0.0.0.0", architecture or "any").
std::optional<std::string> missing_dependency(const std::vector<InstalledPackage>& packages,
                                              const PackageDependency& dependency);

// The descriptions of every missing dependency, in manifest order.
std::vector<std::string> missing_dependencies(const std::vector<PackageDependency>& dependencies,
                                              const std::vector<InstalledPackage>& packages);

}  // namespace lumivane_lib::ai_tools::codex::preflight
