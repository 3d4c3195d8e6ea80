#include "packages/posix/msix_archive.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "packages/posix/package_zip.h"
#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/paths.h"
#include "platform/manifest_xml.h"

namespace platform::packages {
namespace {

constexpr zip_uint64_t kManifestLimit = 64ull << 20;

// The entry's text, refused when it holds more than `limit` bytes (whatever it declares).
Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t limit) {
  std::string bytes;
  auto read = stream_entry(archive, index, [&](const char* data, size_t size) -> Status {
    if (bytes.size() + size > limit) return package_error(kInstallInvalidPackage, "package entry too large");
    bytes.append(data, size);
    return {};
  });
  if (!read) return read.error();
  return bytes;
}

// Attributes are read by namespace, as Windows reads them: only the one written without a prefix.
std::string attribute(const pugi::xml_node& node, std::string_view name) {
  const char* value = xml::plain_attribute(node, name);
  return value ? value : std::string();
}

bool local_name_is(const pugi::xml_node& node, std::string_view local) {
  return node.type() == pugi::node_element && xml::local_name(node) == local;
}

pugi::xml_node first_element(const pugi::xml_document& document, std::string_view local) {
  return document.find_node([&](const pugi::xml_node& n) { return local_name_is(n, local); });
}

// Package identity rules for the fields that name the install folder: ASCII letters, digits, '.'
// and '-' only, within Windows' lengths.
bool identity_word(std::string_view text, size_t min_length, size_t max_length) {
  if (text.size() < min_length || text.size() > max_length) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

bool valid_name(std::string_view name) { return identity_word(name, 3, 50) && !name.ends_with('.'); }

bool valid_architecture(std::string_view architecture) {
  constexpr std::array<std::string_view, 6> kKnown = {"neutral", "x86", "x64", "arm", "arm64", "x86a64"};
  return std::find(kKnown.begin(), kKnown.end(), architecture) != kKnown.end();
}

}  // namespace

Result<PackageManifest> parse_package_manifest(const std::string& text) {
  const auto invalid = [](std::string_view why) {
    return package_error(kInstallInvalidPackage, fmt::format("AppxManifest.xml {}", why));
  };
  // The strict pass comes first: it refuses what the tree reader would let through (the helper
  // refuses it too) and stops a deep text before any tree is built of it.
  if (auto strict = xml::check_manifest(text); !strict) return invalid(strict.error().message);
  pugi::xml_document document;
  const auto parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default);
  if (!parsed) return invalid(parsed.description());
  const pugi::xml_node identity = first_element(document, "Identity");
  if (!identity) return invalid("has no Identity");
  PackageManifest manifest;
  manifest.name = attribute(identity, "Name");
  manifest.publisher = attribute(identity, "Publisher");
  manifest.architecture = path::ascii_lower(attribute(identity, "ProcessorArchitecture"));
  if (manifest.architecture.empty()) manifest.architecture = "neutral";
  auto version = package_store::parse_version(attribute(identity, "Version"));
  if (manifest.name.empty() || !version) return invalid("has no valid Identity Name and Version");
  // These name the install folder, so they are checked before any path is made of them.
  if (!valid_name(manifest.name)) return invalid("has an invalid Identity Name");
  if (!valid_architecture(manifest.architecture)) {
    return invalid("has an invalid Identity ProcessorArchitecture");
  }
  if (const std::string resource = attribute(identity, "ResourceId");
      !resource.empty() && !identity_word(resource, 1, 30)) {
    return invalid("has an invalid Identity ResourceId");
  }
  manifest.version = *version;
  for (const pugi::xpath_node& found : document.select_nodes("//*")) {
    const pugi::xml_node node = found.node();
    if (local_name_is(node, "PackageDependency") && !attribute(node, "Name").empty()) {
      manifest.dependencies.push_back(
          {attribute(node, "Name"),
           package_store::parse_version(attribute(node, "MinVersion")).value_or(package_store::Version{})});
    }
  }
  if (const pugi::xml_node family = first_element(document, "TargetDeviceFamily")) {
    manifest.min_os_version = package_store::parse_version(attribute(family, "MinVersion"));
  }
  return manifest;
}

Result<PackageManifest> read_package_manifest(const std::filesystem::path& host_package) {
  auto archive = open_archive(host_package);
  if (!archive) return archive.error();
  const zip_int64_t index = zip_name_locate(archive->get(), "AppxManifest.xml", 0);
  if (index < 0) return package_error(kInstallInvalidPackage, "package has no AppxManifest.xml");
  auto text = read_entry(archive->get(), static_cast<zip_uint64_t>(index), kManifestLimit);
  if (!text) return text.error();
  return parse_package_manifest(*text);
}

}  // namespace platform::packages
