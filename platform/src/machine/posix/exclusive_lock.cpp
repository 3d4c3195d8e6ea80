#include "machine/posix/exclusive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/posix/lock_at_name.h"
#include "machine/posix/machine_log.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"

namespace platform {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The pauses between two looks at a held lock: short at first, so that writers who meet for a
// moment lose little, then at most this long.
constexpr std::chrono::milliseconds kFirstPoll{1};
constexpr std::chrono::milliseconds kLongestPoll{50};

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A wait for a lock that another holder keeps, told in debug.log (the lines of
// platform::dialogs::debug_output): when it starts, every kWaitReport while it lasts, and when
// it ends. A lock that is free at once writes nothing.
class LockWait {
 public:
  explicit LockWait(const std::filesystem::path& lock) : lock_(lock.string()) {}
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;
  ~LockWait() {
    if (!started_) return;
    const auto waited = duration_cast<milliseconds>(clock().steady_now() - *started_);
    dialogs::debug_output(fmt::format("platform lock_wait_ended lock={} since={} waited_ms={}",
                                      lock_, since_, waited.count()));
  }

  // The lock was found held just now.
  void held() {
    const SteadyTime now = clock().steady_now();
    if (!started_) {
      started_ = now;
      next_report_ = now + ExclusiveLock::kWaitReport;
      since_ = machine_log::local_time("{:%Y-%m-%d %H:%M:%S}.{:03}");
      dialogs::debug_output(
          fmt::format("platform lock_wait_started lock={} since={}", lock_, since_));
      return;
    }
    if (now < next_report_) return;
    next_report_ = now + ExclusiveLock::kWaitReport;
    dialogs::debug_output(fmt::format("platform lock_wait_continues lock={} since={} waited_s={}",
                                      lock_, since_,
                                      duration_cast<seconds>(now - *started_).count()));
  }

 private:
  std::string lock_;
  std::optional<SteadyTime> started_;
  SteadyTime next_report_{};
  std::string since_;
};

// Takes the lock on `fd`, looking again after a pause of the platform's clock while another
// holds it: 0, or the errno of a refusal other than "held".
int wait_for_lock(int fd, LockWait& wait) {
  std::chrono::milliseconds pause = kFirstPoll;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    wait.held();
    clock().sleep_for(pause);
    pause = std::min(pause * 2, kLongestPoll);
  }
}

}  // namespace

// What to open and lock, and how.
struct ExclusiveLock::Target {
  std::filesystem::path path;
  int flags = 0;
  lock_at_name::FinalLink link = lock_at_name::FinalLink::Follow;
};

Result<ExclusiveLock> ExclusiveLock::acquire(const std::filesystem::path& lock_file) {
  std::error_code ec;
  std::filesystem::create_directories(lock_file.parent_path(), ec);
  return lock_at({.path = lock_file,
                  .flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  .link = lock_at_name::FinalLink::Judge});
}

Result<ExclusiveLock> ExclusiveLock::acquire_folder(const std::filesystem::path& folder) {
  return lock_at({.path = folder, .flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC});
}

Result<ExclusiveLock> ExclusiveLock::lock_at(const Target& target) {
  const std::string name = target.path.string();
  LockWait wait(target.path);
  auto open_and_lock = [&]() -> Result<ExclusiveLock> {
    const int fd = ::open(target.path.c_str(), target.flags, 0600);
    if (fd < 0) return error_from_errno(errno, fmt::format("cannot open {}", name));
    ExclusiveLock lock(fd);
    if (const int refused = wait_for_lock(fd, wait)) {
      return error_from_errno(refused, fmt::format("cannot lock {}", name));
    }
    return lock;
  };
  return lock_at_name::open_and_lock_at(
      open_and_lock,
      [&](const ExclusiveLock& lock) {
        return lock_at_name::still_at(lock.fd_, target.path, target.link);
      },
      make_error(win32::kSharingViolation,
                 fmt::format("cannot lock {}: it was replaced again and again", name)));
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveLock::~ExclusiveLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
