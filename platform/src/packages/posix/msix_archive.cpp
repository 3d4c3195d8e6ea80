#include "packages/posix/msix_archive.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "packages/posix/package_zip.h"
#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/manifest_xml.h"

namespace platform::packages {
namespace {

// The entry's text, refused as soon as it holds more than `limit` bytes (whatever it declares),
// so that no more than that is ever read of it.
Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, size_t limit) {
  std::string bytes;
  auto read = stream_entry(archive, index, [&](const char* data, size_t size) -> Status {
    if (bytes.size() + size > limit) {
      return package_error(kInstallInvalidPackage, fmt::format("package entry holds more than {} bytes", limit));
    }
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

// Every PackageDependency that has a Name, in document order, found by a walk of the tree rather
// than a list of all its elements.
std::vector<ManifestDependency> dependencies_of(const pugi::xml_document& document) {
  struct Walker : pugi::xml_tree_walker {
    std::vector<ManifestDependency> found;
    bool for_each(pugi::xml_node& node) override {
      if (local_name_is(node, "PackageDependency") && !attribute(node, "Name").empty()) {
        found.push_back({attribute(node, "Name"),
                         package_store::parse_version(attribute(node, "MinVersion")).value_or(package_store::Version{})});
      }
      return true;
    }
  } walker;
  pugi::xml_node root = document;  // a handle on the same tree
  root.traverse(walker);
  return std::move(walker.found);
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
  // Read as the helper reads it: the strict pass first, which refuses what the tree reader would
  // let through and stops a deep text before any tree is built of it, then the tree as UTF-8.
  pugi::xml_document document;
  if (auto loaded = xml::load_manifest(text, document); !loaded) return invalid(loaded.error().message);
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
  // The family is the name and the publisher's exact text; the helper's reader trims the
  // publisher, so one with white space around it would be another family to each of them.
  if (text::trim_white_space(manifest.publisher) != manifest.publisher) {
    return invalid("has an invalid Identity Publisher");
  }
  if (!valid_architecture(manifest.architecture)) {
    return invalid("has an invalid Identity ProcessorArchitecture");
  }
  if (const std::string resource = attribute(identity, "ResourceId");
      !resource.empty() && !identity_word(resource, 1, 30)) {
    return invalid("has an invalid Identity ResourceId");
  }
  manifest.version = *version;
  manifest.dependencies = dependencies_of(document);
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
  auto text = read_entry(archive->get(), static_cast<zip_uint64_t>(index), xml::kMaxManifestBytes);
  if (!text) return text.error();
  return parse_package_manifest(*text);
}

}  // namespace platform::packages
