#include "platform/volume_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::volume_space {

namespace {

std::optional<uint64_t> configured_free_bytes(char letter) {
  auto machine = Machine::current();
  if (!machine) return std::nullopt;
  for (const Volume& volume : (*machine)->settings().volumes) {
    if (volume.letter == letter) return volume.free_bytes;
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
  return std::string(1, *letter) + ":\\";
}

Result<uint64_t> free_bytes_available(std::string_view path) {
  auto root = volume_root(path);
  if (!root) return root.error();
  if (auto configured = configured_free_bytes((*root)[0])) return *configured;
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
