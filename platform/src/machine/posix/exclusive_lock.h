// An exclusive flock held until destroyed, for the writers of the machine that must run one at a
// time across processes: on a lock file of its own (the deployments of one package), or on a
// folder that already exists (the writers that read, change and replace a file of that folder
// whole). The lock goes with the descriptor, so threads and processes wait alike, and a process
// that dies releases it. Once taken, it is on the file or folder that has the name at that moment
// (base/posix/lock_at_name.h). A wait for it says so in the machine's debug.log: when it starts,
// every 30 seconds while it lasts, and when it ends.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/result.h"

namespace platform {

class ExclusiveLock {
 public:
  // How often a wait that lasts says so again.
  static constexpr std::chrono::seconds kWaitReport{30};

  // Waits for the lock on `lock_file`, creating the file and its folders when missing.
  static Result<ExclusiveLock> acquire(const std::filesystem::path& lock_file);
  // Waits for the lock on the existing folder `folder`; nothing is created.
  static Result<ExclusiveLock> acquire_folder(const std::filesystem::path& folder);
  ExclusiveLock(ExclusiveLock&& other) noexcept;
  ExclusiveLock& operator=(ExclusiveLock&&) = delete;
  ~ExclusiveLock();

 private:
  struct Target;
  explicit ExclusiveLock(int fd) : fd_(fd) {}
  static Result<ExclusiveLock> lock_at(const Target& target);
  int fd_ = -1;
};

}  // namespace platform
