// The host calls behind a deployment's moves: two folders swapped in one atomic rename, a rename
// that never replaces, and the lock that keeps deployments of one package one at a time.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace platform::packages {

// renameat2 with RENAME_EXCHANGE: afterwards each path names what the other named. 0 or errno.
int exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);
// renameat2 with RENAME_NOREPLACE: fails with EEXIST when `to` exists. 0 or errno.
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// An exclusive flock on a lock file, held until destroyed. The lock goes with the descriptor, so
// threads and processes wait alike, and a process that dies releases it.
class ExclusiveLock {
 public:
  // Waits for the lock as the deployment service queues its work.
  static Result<ExclusiveLock> acquire(const std::filesystem::path& lock_file);
  ExclusiveLock(ExclusiveLock&& other) noexcept;
  ExclusiveLock& operator=(ExclusiveLock&&) = delete;
  ~ExclusiveLock();

 private:
  explicit ExclusiveLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform::packages
