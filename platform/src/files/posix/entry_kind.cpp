// What a path names and where it resolves to, for code that must not take host paths itself.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/errors.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/file_ops.h"

namespace platform::file_ops {

// Follow uses stat, which reports what a link points at; otherwise lstat reports the link itself.
// So Link can only come back when links are not followed.
Result<EntryKind> entry_kind(std::string_view path, Links links) {
  auto host = to_host(path);
  if (!host) return host.error();
  struct stat info {};
  const int status = links == Links::Follow ? ::stat(host->c_str(), &info)
                                            : ::lstat(host->c_str(), &info);
  if (status != 0) {
    // A missing component, a file standing where a folder was expected, or a loop of links all
    // count as Missing rather than as an error.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return EntryKind::Missing;
    return error_from_errno(errno, "querying " + std::string(path));
  }
  if (S_ISREG(info.st_mode)) return EntryKind::File;
  if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
  if (S_ISLNK(info.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// weakly_canonical resolves links through the part of the path that exists and appends the rest
// lexically, so a path to a file not yet created still resolves.
Result<std::string> resolved_path(std::string_view path) {
  auto host = to_host(path);
  if (!host) return host.error();
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(*host, ec);
  if (ec) return error_from_errno(ec.value(), "resolving " + std::string(path));
  return to_windows(real);
}

}  // namespace platform::file_ops
