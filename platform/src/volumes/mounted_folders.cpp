/*
 * Reads the machine's mounted folders from its raw "mounted_folders" array and finds either the
 * one holding a given path or the one at a given root. Paths are compared through folder_key, a
 * normalized, lower-cased form ending in a backslash. So "C:\Mounts\Data" matches
 * "c:\mounts\data\file" but not "C:\Mounts\Database".
 */
#include "volumes/mounted_folders.h"

#include <vector>

#include "platform/paths.h"

namespace platform::volumes {
namespace {

// The path's normalized text, lower-cased, with a trailing separator, so that prefixes end at
// a component.
std::string folder_key(std::string_view path) {
  auto normalized = path::normalize(path);
  // A path that does not normalize gives an empty key, and both lookups treat that as no match.
  if (!normalized) return {};
  std::string text = path::ascii_lower(*normalized);
  if (!text.ends_with('\\')) text += '\\';
  return text;
}

std::optional<MountedFolder> read_row(const nlohmann::json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto path = row.find("path");
  if (path == row.end() || !path->is_string()) return std::nullopt;
  const std::string text = path->get<std::string>();
  auto normalized = path::normalize(text);
  // A row is dropped when its path is relative, has no drive letter, or does not normalize.
  if (!path::is_absolute(text) || !path::drive_letter(text) || !normalized) return std::nullopt;
  MountedFolder mounted;
  mounted.path = path::strip_trailing_separator(*normalized);
  if (auto type = row.find("drive_type"); type != row.end() && type->is_string()) {
    mounted.drive_type = type->get<std::string>();
  }
  // free_bytes is kept only when the JSON number is unsigned; a negative or fractional value
  // leaves it unset.
  if (auto free = row.find("free_bytes"); free != row.end() && free->is_number_unsigned()) {
    mounted.free_bytes = free->get<uint64_t>();
  }
  return mounted;
}

std::vector<MountedFolder> mounted_folders(const Machine& machine) {
  std::vector<MountedFolder> folders;
  const auto rows = machine.raw().find("mounted_folders");
  if (rows == machine.raw().end() || !rows->is_array()) return folders;
  for (const auto& row : *rows) {
    if (auto mounted = read_row(row)) folders.push_back(std::move(*mounted));
  }
  return folders;
}

}  // namespace

std::optional<MountedFolder> mounted_folder_of(const Machine& machine, std::string_view path) {
  const std::string target = folder_key(path);
  if (target.empty()) return std::nullopt;
  std::optional<MountedFolder> best;
  size_t best_length = 0;
  for (MountedFolder& mounted : mounted_folders(machine)) {
    const std::string key = folder_key(mounted.path);
    // The longest matching key wins. With folders C:\Mounts and C:\Mounts\Data, the path
    // C:\Mounts\Data\x gives the second, and on equal lengths the earlier row is kept.
    if (target.starts_with(key) && key.size() > best_length) {
      best_length = key.size();
      best = std::move(mounted);
    }
  }
  return best;
}

std::optional<MountedFolder> mounted_folder_at(const Machine& machine, std::string_view root) {
  const std::string target = folder_key(root);
  if (target.empty()) return std::nullopt;
  for (MountedFolder& mounted : mounted_folders(machine)) {
    if (folder_key(mounted.path) == target) return std::move(mounted);
  }
  return std::nullopt;
}

}  // namespace platform::volumes
