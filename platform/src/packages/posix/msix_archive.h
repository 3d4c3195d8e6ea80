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
// be opened or is not a ZIP, 15602 when AppxManifest.xml is missing, holds more than
// xml::kMaxManifestBytes (counted while it is read, so no more is read) or is malformed (as
// xml::check_manifest refuses it: text that is not UTF-8 or declares another encoding, a
// document type declaration, an undeclared prefix, nesting past its bound, an Identity of a
// foreign namespace) or its identity breaks the package identity rules (Name, Version,
// ProcessorArchitecture and ResourceId name the install folder; a Publisher with white space at
// either end is refused, as the manifest reader would trim it into another family). Identity
// attributes count only when written without a prefix.
Result<PackageManifest> read_package_manifest(const std::filesystem::path& host_package);

// The same for the text of an AppxManifest.xml (an installed package's), read as UTF-8 through
// xml::load_manifest.
Result<PackageManifest> parse_package_manifest(const std::string& text);

// Extracts every entry into `host_folder`, an empty folder the caller made, streaming each in
// bounded chunks. Refused with 15602, the folder then left part filled for the caller to remove:
// a name Windows would not take or that leaves the folder (absolute, a drive, a stream, "..",
// control characters), two names that differ only in case, a link or other special entry, an
// entry holding more or less than it declares, a data error. 15609 when a file cannot be written.
Status extract_package(const std::filesystem::path& host_package,
                       const std::filesystem::path& host_folder);

}  // namespace platform::packages
