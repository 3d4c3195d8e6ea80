/*
 * Finds the declared package dependencies that no installed package satisfies, matching names
 * case-insensitively and versions with compare_versions.
 */
#include "ai_tools/codex/preflight/dependencies.h"

#include <fmt/format.h>

#include "ai_tools/codex/preflight/versions.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::preflight {

std::optional<std::string> missing_dependency(const std::vector<InstalledPackage>& packages,
                                              const PackageDependency& dependency) {
  const std::string minimum = dependency.min_version.value_or("0.0.0.0");
  for (const InstalledPackage& package : packages) {
    if (platform::path::ascii_lower(package.name) == platform::path::ascii_lower(dependency.name) &&
        compare_versions(package.version, minimum) >= 0) {
      return std::nullopt;
    }
  }
  return fmt::format("{}>={} arch={}", dependency.name, minimum,
                     dependency.processor_architecture.value_or("any"));
}

std::vector<std::string> missing_dependencies(const std::vector<PackageDependency>& dependencies,
                                              const std::vector<InstalledPackage>& packages) {
  std::vector<std::string> missing;
  for (const PackageDependency& dependency : dependencies) {
    if (auto description = missing_dependency(packages, dependency)) {
      missing.push_back(std::move(*description));
    }
  }
  return missing;
}

}  // namespace lumivane_lib::ai_tools::codex::preflight
