/*
 * Compares the device and inode of the open descriptor, taken from fstat, with those of the path,
 * taken from stat or lstat; any failing call yields false.
 */
#include "base/posix/lock_at_name.h"

#include <sys/stat.h>

namespace platform::lock_at_name {

bool still_at(int fd, const std::filesystem::path& path, FinalLink link) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return false;
  const int looked = link == FinalLink::Judge ? ::lstat(path.c_str(), &named)
                                              : ::stat(path.c_str(), &named);
  return looked == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace platform::lock_at_name
