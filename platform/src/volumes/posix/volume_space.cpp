#include "platform/volume_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "volumes/mounted_folders.h"

namespace platform::volume_space {

namespace {

// The machine.json free bytes of the volume whose root is `root` (a drive or a mounted folder).
std::optional<uint64_t> configured_free_bytes(std::string_view root) {
  auto machine = Machine::current();
  if (!machine) return std::nullopt;
  if (auto mounted = volumes::mounted_folder_at(**machine, root)) return mounted->free_bytes;
  for (const Volume& volume : (*machine)->settings().volumes) {
    if (volume.letter == root[0]) return volume.free_bytes;
  }
  return std::nullopt;
}

// The nearest folder of the host path that exists: the file system that will hold the path.
std::filesystem::path existing_ancestor(std::filesystem::path host) {
  std::error_code ec;
  while (!std::filesystem::exists(host, ec) && host.has_parent_path() &&
         host.parent_path() != host) {
    host = host.parent_path();
  }
  return host;
}

}  // namespace

Result<std::string> volume_root(std::string_view path) {
  auto letter = path::drive_letter(path);
  if (!letter || !path::is_absolute(path) || path::is_unc(path)) {
    return make_error(win32::kInvalidName, "volume of " + std::string(path));
  }
  // A volume mounted on a folder is its own volume: its root is that folder.
  if (auto machine = Machine::current(); machine) {
    if (auto mounted = volumes::mounted_folder_of(**machine, path)) return mounted->path + "\\";
  }
  return std::string(1, *letter) + ":\\";
}

Result<uint64_t> free_bytes_available(std::string_view path) {
  auto root = volume_root(path);
  if (!root) return root.error();
  if (auto configured = configured_free_bytes(*root)) return *configured;
  auto host = to_host(path);
  if (!host) return host.error();
  struct statvfs info {};
  const std::filesystem::path folder = existing_ancestor(*host);
  if (::statvfs(folder.c_str(), &info) != 0) {
    return error_from_errno(errno, "free space of " + std::string(path));
  }
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace platform::volume_space
