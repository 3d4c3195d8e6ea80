#include "packages/posix/msix_archive.h"

#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>
#include <zip.h>

#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/paths.h"

namespace platform::packages {
namespace {

constexpr zip_uint64_t kManifestLimit = 64ull << 20;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Error package_error(uint32_t win32, std::string_view what) {
  return hresult::make_error(hresult::from_win32(win32), what);
}

Result<Archive> open_archive(const std::filesystem::path& host_package) {
  int error = 0;
  Archive archive(zip_open(host_package.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    return package_error(kInstallOpenPackageFailed,
                         fmt::format("open package {}", host_package.filename().string()));
  }
  return archive;
}

Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t limit) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
      stat.size > limit) {
    return package_error(kInstallInvalidPackage, "read package entry");
  }
  Entry file(zip_fopen_index(archive, index, 0));
  if (!file) return package_error(kInstallInvalidPackage, "open package entry");
  std::string bytes(stat.size, '\0');
  zip_uint64_t done = 0;
  while (done < stat.size) {
    const zip_int64_t got = zip_fread(file.get(), bytes.data() + done, stat.size - done);
    if (got <= 0) return package_error(kInstallInvalidPackage, "read package entry");
    done += static_cast<zip_uint64_t>(got);
  }
  return bytes;
}

std::string attribute(const pugi::xml_node& node, std::string_view local) {
  for (const pugi::xml_attribute& a : node.attributes()) {
    std::string_view name = a.name();
    if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (name == local) return a.value();
  }
  return {};
}

bool local_name_is(const pugi::xml_node& node, std::string_view local) {
  std::string_view name = node.name();
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return node.type() == pugi::node_element && name == local;
}

pugi::xml_node first_element(const pugi::xml_document& document, std::string_view local) {
  return document.find_node([&](const pugi::xml_node& n) { return local_name_is(n, local); });
}

bool has_doctype(const pugi::xml_document& document) {
  for (const pugi::xml_node& child : document.children()) {
    if (child.type() == pugi::node_doctype) return true;
  }
  return false;
}

}  // namespace

Result<PackageManifest> parse_package_manifest(const std::string& text) {
  pugi::xml_document document;
  const auto parsed = document.load_buffer(text.data(), text.size(),
                                           pugi::parse_default | pugi::parse_doctype);
  const auto invalid = [](std::string_view why) {
    return package_error(kInstallInvalidPackage, fmt::format("AppxManifest.xml {}", why));
  };
  if (!parsed) return invalid(parsed.description());
  if (has_doctype(document)) return invalid("has a document type declaration");
  const pugi::xml_node identity = first_element(document, "Identity");
  if (!identity) return invalid("has no Identity");
  PackageManifest manifest;
  manifest.name = attribute(identity, "Name");
  manifest.publisher = attribute(identity, "Publisher");
  manifest.architecture = path::ascii_lower(attribute(identity, "ProcessorArchitecture"));
  if (manifest.architecture.empty()) manifest.architecture = "neutral";
  auto version = package_store::parse_version(attribute(identity, "Version"));
  if (manifest.name.empty() || !version) return invalid("has no valid Identity Name and Version");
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

namespace {

// The entry name as a relative path inside the target, or nothing when it would leave it.
std::optional<std::filesystem::path> safe_relative(std::string_view name) {
  std::filesystem::path out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (start == 0 && part.empty() && !name.empty() && end < name.size()) return std::nullopt;
    if (part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

Result<PackageManifest> read_package_manifest(const std::filesystem::path& host_package) {
  auto archive = open_archive(host_package);
  if (!archive) return archive.error();
  const zip_int64_t index = zip_name_locate(archive->get(), "AppxManifest.xml", 0);
  if (index < 0) return package_error(kInstallInvalidPackage, "package has no AppxManifest.xml");
  auto text = read_entry(archive->get(), static_cast<zip_uint64_t>(index), kManifestLimit);
  if (!text) return text.error();
  return parse_package_manifest(*text);
}

Status extract_package(const std::filesystem::path& host_package,
                       const std::filesystem::path& host_target) {
  auto archive = open_archive(host_package);
  if (!archive) return archive.error();
  std::error_code ec;
  std::filesystem::remove_all(host_target, ec);
  std::filesystem::create_directories(host_target, ec);
  if (ec) return package_error(kInstallFailed, "create the install location");
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(archive->get(), static_cast<zip_uint64_t>(i), 0);
    const std::string_view name = raw_name ? raw_name : "";
    auto relative = safe_relative(name);
    if (!relative) {
      return package_error(kInstallInvalidPackage, fmt::format("package entry \"{}\"", name));
    }
    const std::filesystem::path target = host_target / *relative;
    if (name.ends_with('/') || name.ends_with('\\')) {
      std::filesystem::create_directories(target, ec);
      continue;
    }
    auto bytes = read_entry(archive->get(), static_cast<zip_uint64_t>(i), UINT64_MAX);
    if (!bytes) return bytes.error();
    std::filesystem::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.close();
    if (!out) return package_error(kInstallFailed, "write a package file");
    // A program of the machine is a host program: it needs the execute bit to start.
    if (path::ascii_lower(target.extension().string()) == ".exe") {
      std::filesystem::permissions(target, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  return {};
}

}  // namespace platform::packages
