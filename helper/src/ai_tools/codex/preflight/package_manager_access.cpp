/*
 * Builds the package-manager access used by preflight: one callback that only tries activation and
 * reports its error text, and one that lists installed packages by name and version.
 */
#include "ai_tools/codex/preflight/package_manager_access.h"

#include "platform/packages.h"

namespace lumivane_lib::ai_tools::codex::preflight {
namespace {

namespace packages = platform::packages;
using Listing = common::Expected<std::vector<InstalledPackage>, std::string>;

Listing list_current_user_packages() {
  auto manager = packages::PackageManager::activate();
  if (!manager) return common::unexpected(manager.error().message);
  auto found = manager->find_packages_for_user("");
  if (!found) return common::unexpected(found.error().message);
  std::vector<InstalledPackage> listed;
  for (const packages::Package& package : *found) {
    auto id = package.id();
    // Packages whose identity, name or version cannot be read are skipped rather than failing the
    // whole listing.
    if (!id) continue;
    auto name = id->name();
    auto version = id->version();
    if (!name || !version) continue;
    listed.push_back(InstalledPackage{.name = *name, .version = version->text()});
  }
  return listed;
}

}  // namespace

PackageManagerAccess machine_package_manager() {
  return PackageManagerAccess{
      .activate = []() -> std::optional<std::string> {
        auto manager = packages::PackageManager::activate();
        // Returns nothing on success; a message means activation failed.
        if (manager) return std::nullopt;
        return manager.error().message;
      },
      .list_packages = list_current_user_packages};
}

}  // namespace lumivane_lib::ai_tools::codex::preflight
