// The package's files written into a folder: each entry checked as Windows checks it, then
// streamed to its file.
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "packages/posix/msix_archive.h"
#include "packages/posix/package_zip.h"
#include "platform/name_rules.h"
#include "platform/packages.h"
#include "platform/paths.h"

namespace platform::packages {
namespace {

constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixFile = 0100000;
constexpr uint32_t kUnixFolder = 0040000;
constexpr std::string_view kControlCharacters{
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
    "\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f", 31};

// The entry name's parts inside the folder, or nothing when Windows would refuse it or it would
// leave the folder.
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (start == 0 && part.empty() && !name.empty() && end < name.size()) return std::nullopt;
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!path::windows_can_hold_name(part)) return std::nullopt;
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// A link, a device or a pipe: nothing a package may hold.
bool special_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
  if (system != ZIP_OPSYS_UNIX) return false;
  const uint32_t type = (attributes >> 16) & kUnixTypeMask;
  return type != 0 && type != kUnixFile && type != kUnixFolder;
}

// The folder being filled, with names compared as Windows compares them: parts that differ only in
// case (as the machine folds them, letter by letter) are one folder, two files that differ only in
// case are refused.
class Layout {
 public:
  explicit Layout(std::filesystem::path root) : root_(std::move(root)) {}

  // The host path of a folder entry's parts, created.
  Result<std::filesystem::path> folder(const std::vector<std::string>& parts) {
    std::filesystem::path host = root_;
    std::string key;
    for (const std::string& part : parts) {
      key += '/' + path::name_key(part);
      auto [it, added] = spelled_.try_emplace(key, Kind::Folder, part);
      if (it->second.first != Kind::Folder) return refused(parts);
      host /= it->second.second;
      if (added) {
        std::error_code ec;
        std::filesystem::create_directory(host, ec);
        if (ec) return package_error(kInstallFailed, "create a package folder");
      }
    }
    return host;
  }

  // The host path of a new file entry; its folders are created.
  Result<std::filesystem::path> file(const std::vector<std::string>& parts) {
    auto parent = folder({parts.begin(), parts.end() - 1});
    if (!parent) return parent.error();
    std::string key;
    for (const std::string& part : parts) key += '/' + path::name_key(part);
    if (!spelled_.try_emplace(key, Kind::File, parts.back()).second) return refused(parts);
    return *parent / parts.back();
  }

 private:
  enum class Kind { Folder, File };
  static Error refused(const std::vector<std::string>& parts) {
    return package_error(kInstallInvalidPackage,
                         fmt::format("package entry \"{}\" names an existing entry", fmt::join(parts, "/")));
  }

  std::filesystem::path root_;
  std::unordered_map<std::string, std::pair<Kind, std::string>> spelled_;
};

Status write_entry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return package_error(kInstallFailed, "create a package file");
  auto copied = stream_entry(archive, index, [&](const char* data, size_t size) -> Status {
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) return package_error(kInstallFailed, "write a package file");
    return {};
  });
  if (!copied) return copied;
  out.close();
  if (!out) return package_error(kInstallFailed, "write a package file");
  // A program of the machine is a host program: it needs the execute bit to start.
  if (path::ascii_lower(target.extension().string()) == ".exe") {
    std::error_code ec;
    std::filesystem::permissions(target, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, ec);
  }
  return {};
}

}  // namespace

Status extract_package(const std::filesystem::path& host_package,
                       const std::filesystem::path& host_folder) {
  auto archive = open_archive(host_package);
  if (!archive) return archive.error();
  Layout layout(host_folder);
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive->get(), index, 0);
    const std::string_view name = raw_name ? raw_name : "";
    // libzip shows a name without the UTF-8 flag through a code page, where control characters
    // turn into symbols; the stored bytes are checked too.
    const char* stored = zip_get_name(archive->get(), index, ZIP_FL_ENC_RAW);
    const bool stored_ok = stored && std::string_view(stored).find_first_of(kControlCharacters) ==
                                         std::string_view::npos;
    auto parts = safe_parts(name);
    if (!parts || !stored_ok || special_entry(archive->get(), index)) {
      return package_error(kInstallInvalidPackage, fmt::format("package entry \"{}\"", name));
    }
    if (name.ends_with('/') || name.ends_with('\\')) {
      if (auto made = layout.folder(*parts); !made) return made.error();
      continue;
    }
    auto target = layout.file(*parts);
    if (!target) return target.error();
    if (auto written = write_entry(archive->get(), index, *target); !written) return written;
  }
  return {};
}

}  // namespace platform::packages
