/*
 * Reads a file's identity and change time for the machine.db cache, and checks write permission.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "machine/machine_db.h"

namespace platform::db {

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds combine into one count: 5 s and 7 ns give 5000000007.
  return FileStamp{.device = static_cast<uint64_t>(st.st_dev),
                   .inode = static_cast<uint64_t>(st.st_ino),
                   .size = static_cast<uint64_t>(st.st_size),
                   .changed_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                                 st.st_mtim.tv_nsec};
}

bool may_write(const std::filesystem::path& path) {
  // access() judges by the real, not the effective, user and group.
  return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace platform::db
