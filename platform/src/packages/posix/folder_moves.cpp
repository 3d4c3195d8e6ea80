/*
 * Thin wrappers over Linux renameat2: both paths are resolved against the current directory, and
 * each returns 0 on success or the errno the call left.
 */
#include "packages/posix/folder_moves.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace platform::packages {

int exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno;
}

int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

}  // namespace platform::packages
