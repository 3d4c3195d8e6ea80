// The package manifest reader: AppxManifest.xml text (UTF-8) in, the identity, application,
// dependencies and target device family out, or one error text. The text is read with
// namespaces as Windows reads a manifest (platform/manifest_xml.h): elements match by local name,
// case-sensitively, the first Identity must be in the manifest's namespace, and attributes count
// only when written without a prefix. "First" means first in document order.
// Pure: no file access, no logging.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace pugi {
class xml_node;
class xml_document;
}  // namespace pugi

namespace lumivane_lib::ai_tools::inventory::msix {

struct PackageDependencyInfo {
  std::string name;
  std::optional<std::string> min_version;
  std::optional<std::string> processor_architecture;
};

struct TargetDeviceFamilyInfo {
  std::string name;
  std::string min_version;
  std::optional<std::string> max_version_tested;
};

struct AppxManifestInfo {
  std::string identity_name;
  std::string identity_version;
  std::string processor_architecture;
  std::optional<std::string> application_id;
  std::string application_executable;
  std::vector<PackageDependencyInfo> package_dependencies;
  std::optional<TargetDeviceFamilyInfo> target_device_family;
  std::string manifest_xml;
  // The Identity's Publisher, read like the other attributes; absent when missing or blank. The
  // machine keys a registration by it, so a check that the helper and the machine read one
  // package alike compares it.
  std::optional<std::string> identity_publisher;
};

// The record, or "parse AppxManifest.xml: {}" / "AppxManifest.xml is missing {}". A text that is
// not UTF-8 or declares another encoding, one of more than 4 MiB, a document type declaration, an
// undeclared prefix and elements nested past 128 levels fail the parse.
common::Expected<AppxManifestInfo, std::string> parse_appx_manifest(std::string_view text);

// The attribute of that name written without a prefix, trimmed of Unicode white space; nothing when missing or
// blank.
std::optional<std::string> attribute_text(const pugi::xml_node& element, std::string_view name);
// The Application's Executable, or "AppxManifest.xml is missing Executable".
common::Expected<std::string, std::string> application_executable(const pugi::xml_node& element);
// Every PackageDependency with a Name, in document order.
std::vector<PackageDependencyInfo> collect_package_dependencies(const pugi::xml_document& document);

}  // namespace lumivane_lib::ai_tools::inventory::msix
