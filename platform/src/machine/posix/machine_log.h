// The machine's own log files under its root (dialogs.log, debug.log): appended whole under a
// file lock, so that two processes may write at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform::machine_log {

// A log file of the machine opened for appending under an exclusive lock, so that a record is
// decided and written whole while another process waits; the lock goes with the descriptor.
class LockedLog {
 public:
  static Result<LockedLog> open(const std::filesystem::path& file);
  LockedLog(LockedLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockedLog& operator=(LockedLog&&) = delete;
  ~LockedLog();

  // The number of lines that begin with `prefix`.
  uint64_t count_lines_starting_with(std::string_view prefix) const;

  Status append(std::string_view text) const;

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
