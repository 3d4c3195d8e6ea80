// What the deployment reads of an .msix file: the ZIP container (libzip), the identity,
// dependencies and minimum Windows version of its AppxManifest.xml, and the extraction of its
// files into the install location.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/package_store.h"
#include "platform/result.h"

namespace platform::packages {

struct ManifestDependency {
  std::string name;
  package_store::Version min_version;
};

struct PackageManifest {
  std::string name;
  package_store::Version version;
  std::string architecture;  // lower case, as Windows spells it ("x64", "neutral")
  std::string publisher;
  std::vector<ManifestDependency> dependencies;
  std::optional<package_store::Version> min_os_version;  // the first TargetDeviceFamily
};

// Reads the package's manifest. Errors carry the deployment HRESULT: 15600 when the file cannot
// be opened or is not a ZIP, 15602 when AppxManifest.xml is missing or malformed (a document
// type declaration included).
Result<PackageManifest> read_package_manifest(const std::filesystem::path& host_package);

// The same for the text of an AppxManifest.xml (an installed package's).
Result<PackageManifest> parse_package_manifest(const std::string& text);

// Extracts every file entry into `host_target` (created; an older copy replaced). Entry names
// that would leave the folder (absolute, a drive, "..") refuse the package with 15602.
Status extract_package(const std::filesystem::path& host_package,
                       const std::filesystem::path& host_target);

}  // namespace platform::packages
