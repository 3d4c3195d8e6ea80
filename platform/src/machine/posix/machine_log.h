// The machine's own log files under its root (dialogs.log, debug.log): appended whole under a
// file lock, so that two processes may write at once.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/result.h"

namespace platform::machine_log {

// A log file of the machine opened for appending under an exclusive lock, so that a record is
// decided and written whole while another process waits; the lock goes with the descriptor.
class LockedLog {
 public:
  static Result<LockedLog> open(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return error_from_errno(errno, fmt::format("cannot open {}", file.string()));
    LockedLog log(fd);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR)
        return error_from_errno(errno, fmt::format("cannot lock {}", file.string()));
    }
    return log;
  }
  LockedLog(LockedLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockedLog& operator=(LockedLog&&) = delete;
  ~LockedLog() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The number of lines that begin with `prefix`.
  uint64_t count_lines_starting_with(std::string_view prefix) const {
    std::string text;
    char buffer[65536];
    for (off_t offset = 0;;) {
      ssize_t got = ::pread(fd_, buffer, sizeof(buffer), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
    uint64_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
      if (std::string_view(text).substr(at).starts_with(prefix)) ++count;
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return count;
  }

  Status append(std::string_view text) const {
    while (!text.empty()) {
      ssize_t wrote = ::write(fd_, text.data(), text.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return error_from_errno(errno, "cannot append to a machine log");
      text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
  }

 private:
  explicit LockedLog(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// <root>/<name> of the current machine; none without a machine.
std::optional<std::filesystem::path> machine_file(const char* name);

// The local time now (the machine's clock) in `format_with_ms`, whose second argument is the
// milliseconds.
std::string local_time(const char* format_with_ms);

// Splits `text` into lines: CR LF, CR and LF all end a line; a trailing line break adds none.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace platform::machine_log
