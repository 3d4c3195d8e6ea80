#include "machine/posix/exclusive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/errors.h"

namespace platform {

Result<ExclusiveLock> ExclusiveLock::acquire(const std::filesystem::path& lock_file) {
  std::error_code ec;
  std::filesystem::create_directories(lock_file.parent_path(), ec);
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return error_from_errno(errno, fmt::format("cannot open {}", lock_file.string()));
  return lock_opened(fd, lock_file);
}

Result<ExclusiveLock> ExclusiveLock::acquire_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno, fmt::format("cannot open {}", folder.string()));
  return lock_opened(fd, folder);
}

Result<ExclusiveLock> ExclusiveLock::lock_opened(int fd, const std::filesystem::path& path) {
  ExclusiveLock lock(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return error_from_errno(errno, fmt::format("cannot lock {}", path.string()));
  }
  return lock;
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveLock::~ExclusiveLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
