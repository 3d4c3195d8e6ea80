/*
 * Opens a machine log under an exclusive flock held by its descriptor, reads the file back to
 * count lines that begin with a prefix, and appends text whole. Callers open, count and append
 * while holding one LockedLog, so another process's record waits for the lock. The free helpers
 * find a file under the current machine's root, format the machine clock's local time, and split
 * text into lines.
 */
#include "machine/posix/machine_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "base/posix/lock_at_name.h"
#include "platform/errors.h"

#include "platform/clock.h"
#include "platform/machine.h"

namespace platform::machine_log {

namespace fs = std::filesystem;

// Its lock, once taken, is on the log that has the name (base/posix/lock_at_name.h). A wait
// here is not told: it would be told in the log it waits for.
Result<LockedLog> LockedLog::open(const fs::path& file) {
  // O_APPEND sends every write to the end as it stands at that moment, even after another process
  // appended.
  auto open_and_lock = [&]() -> Result<LockedLog> {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return error_from_errno(errno, fmt::format("cannot open {}", file.string()));
    // From here the log owns the descriptor, so an error return below closes it through the
    // destructor.
    LockedLog log(fd);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        return error_from_errno(errno, fmt::format("cannot lock {}", file.string()));
      }
    }
    return log;
  };
  // The lock is taken again when the file at the name is no longer the one locked; the error is
  // returned when it keeps being replaced.
  return lock_at_name::open_and_lock_at(
      open_and_lock, [&](const LockedLog& log) { return lock_at_name::still_at(log.fd_, file); },
      make_error(win32::kSharingViolation,
                 fmt::format("cannot lock {}: it was replaced again and again", file.string())));
}

LockedLog::~LockedLog() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t LockedLog::count_lines_starting_with(std::string_view prefix) const {
  std::string text;
  char buffer[65536];
  // pread reads from offset 0 without moving the append offset.
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(fd_, buffer, sizeof(buffer), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  uint64_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    // A last line without a newline still counts: "ab\nax" with prefix "a" gives 2.
    if (std::string_view(text).substr(at).starts_with(prefix)) ++count;
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return count;
}

Status LockedLog::append(std::string_view text) const {
  while (!text.empty()) {
    ssize_t wrote = ::write(fd_, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return error_from_errno(errno, "cannot append to a machine log");
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

std::optional<fs::path> machine_file(const char* name) {
  auto machine = Machine::current();
  if (!machine) return std::nullopt;
  return (*machine)->root() / name;
}

std::string local_time(const char* format_with_ms) {
  const auto now = clock().now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // 12.345 s past the epoch gives 345.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  return fmt::format(fmt::runtime(format_with_ms), fmt::localtime(seconds), ms.count());
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    std::size_t next = end + 1;
    // CR LF is one break: "a\r\nb" gives "a","b", and "a\r\rb" gives "a","","b".
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    text.remove_prefix(next);
  }
  return lines;
}

}  // namespace platform::machine_log
