// Reading /proc and waiting on process descriptors.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "process/process_internal.h"

namespace platform::process {
namespace fs = std::filesystem;

// /proc files report no size in advance, so the file is read in 4 KiB chunks until read returns 0.
// EINTR is retried, and any other error closes the file and gives nullopt.
std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  std::array<char, 4096> buffer;
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer.data(), static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

// Checks every 100 µs for at most 200 ms. It stops early once environ reads non-empty, or once the
// process is gone or a zombie.
void wait_until_set_up(Pid pid) {
  const std::string environ_path = "/proc/" + std::to_string(pid) + "/environ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto environment = read_proc_file(environ_path);
    if (environment && !environment->empty()) return;
    const auto stat = read_stat(pid);
    if (!stat || stat->state == 'Z') return;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Fields are parsed from after the last ')', so a command name such as "a) b" cannot shift them;
// the next three tokens are state, parent pid and group.
std::optional<ProcStat> read_stat(Pid pid) {
  const auto content = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!content) return std::nullopt;
  const std::string& line = *content;
  // The command name is in parentheses and may itself hold spaces and parentheses.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  ProcStat stat;
  std::string skip;
  fields >> stat.state >> stat.parent_pid >> stat.process_group;
  // Fields 6 to 21 come before the start time (field 22).
  for (int field = 6; field <= 21; ++field) fields >> skip;
  fields >> stat.start_time;
  // A line too short for any of the extractions puts the stream in a failed state, which gives
  // nullopt.
  if (!fields) return std::nullopt;
  return stat;
}

Result<fs::path> read_exe(Pid pid) {
  std::error_code ec;
  fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return error_from_errno(ec.value(), "reading the image of process " + std::to_string(pid));
  std::string text = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  // The size check keeps a target that is nothing but the suffix itself.
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
    text.resize(text.size() - kDeleted.size());
  }
  return fs::path(text);
}

int pidfd_open_for(Pid pid) {
  // Calls the raw syscall with no flags; the result is the descriptor or -1.
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

// The remaining time is worked out again on each pass, so retries after EINTR do not stretch the
// total wait; a negative timeout waits forever.
bool wait_pidfd(int pidfd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    pollfd fd{.fd = pidfd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&fd, 1, wait_ms);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // a descriptor that cannot be polled names no process
  }
}

}  // namespace platform::process
