// 32-bit exit codes: a program of ours records its code under the machine root before it exits,
// TerminateProcess records the code it was given, and the parent's wait prefers the record to the
// 8-bit host status.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/machine.h"
#include "process/process_internal.h"

namespace platform {

namespace process {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> record_path(Pid pid, uint64_t start_time) {
  auto machine = Machine::current();
  if (!machine) return std::nullopt;
  return (*machine)->root() / "exit_codes" /
         (std::to_string(pid) + "-" + std::to_string(start_time));
}

}  // namespace

Status write_exit_record(Pid pid, uint64_t start_time, uint32_t code) {
  const auto path = record_path(pid, start_time);
  if (!path) return make_error(win32::kBadConfiguration, "no machine to record an exit code in");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  // Written under a temporary name and renamed, so a reader never sees half a number.
  const fs::path temp = path->string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << code;
    if (!out.flush()) return make_error(win32::kWriteFault, "writing an exit-code record");
  }
  fs::rename(temp, *path, ec);
  if (ec) return error_from_errno(ec.value(), "placing an exit-code record");
  return {};
}

std::optional<uint32_t> take_exit_record(Pid pid, uint64_t start_time) {
  const auto path = record_path(pid, start_time);
  if (!path) return std::nullopt;
  std::ifstream in(*path);
  uint64_t code = 0;
  if (!(in >> code) || code > UINT32_MAX) return std::nullopt;
  in.close();
  std::error_code ec;
  fs::remove(*path, ec);
  return static_cast<uint32_t>(code);
}

void drop_exit_record(Pid pid, uint64_t start_time) {
  if (const auto path = record_path(pid, start_time)) {
    std::error_code ec;
    fs::remove(*path, ec);
  }
}

uint32_t exit_code_from_status(int status, std::optional<uint32_t> record) {
  if (WIFEXITED(status)) {
    const uint32_t low = static_cast<uint32_t>(WEXITSTATUS(status));
    // A record that does not end in the status byte belongs to some other exit path.
    return record && (*record & 0xFFu) == low ? *record : low;
  }
  if (WIFSIGNALED(status)) {
    if (record) return *record;  // TerminateProcess recorded the code before the kill
    switch (WTERMSIG(status)) {
      case SIGSEGV:
      case SIGBUS:
        return 0xC0000005u;  // STATUS_ACCESS_VIOLATION
      case SIGILL:
        return 0xC000001Du;  // STATUS_ILLEGAL_INSTRUCTION
      case SIGFPE:
        return 0xC0000094u;  // STATUS_INTEGER_DIVIDE_BY_ZERO
      case SIGABRT:
        return 3;  // what abort() leaves on Windows
      default:
        return 0xC000013Au;  // STATUS_CONTROL_C_EXIT: ended from outside
    }
  }
  return 0xC000013Au;
}

namespace {

struct Unwaited {
  Pid pid;
  int pidfd;
  uint64_t start_time;
};

std::mutex g_unwaited_mutex;
std::vector<Unwaited> g_unwaited;

}  // namespace

void adopt_unwaited(Pid pid, int pidfd, uint64_t start_time) {
  std::lock_guard lock(g_unwaited_mutex);
  g_unwaited.push_back({pid, pidfd, start_time});
}

void reap_unwaited() {
  std::lock_guard lock(g_unwaited_mutex);
  std::erase_if(g_unwaited, [](const Unwaited& child) {
    int status = 0;
    if (::waitpid(static_cast<pid_t>(child.pid), &status, WNOHANG) == 0) return false;
    drop_exit_record(child.pid, child.start_time);
    ::close(child.pidfd);
    return true;
  });
}

}  // namespace process

namespace {

// Whether a thread other than the caller still runs in this process.
bool other_threads_run() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator tasks("/proc/self/task", ec);
  if (ec) return true;  // unknown: the safe way out
  size_t count = 0;
  for (; tasks != fs::directory_iterator() && !ec; tasks.increment(ec)) ++count;
  return ec || count > 1;
}

}  // namespace

void exit_process(uint32_t code) {
  if (auto self = process::read_stat(static_cast<process::Pid>(::getpid()))) {
    // Without a machine the 8-bit status is all the parent gets.
    (void)process::write_exit_record(static_cast<process::Pid>(::getpid()), self->start_time, code);
  }
  // The logs write every line through; what stdio still holds goes out now.
  std::fflush(nullptr);
  // A script may end the process from a worker thread while the window's thread still runs its
  // loop: exit() would destroy the statics under it. Then the process ends without running
  // destructors; alone, it ends normally (and the leak check of a sanitizer build still runs).
  if (other_threads_run()) ::_exit(static_cast<int>(code & 0xFFu));
  std::exit(static_cast<int>(code & 0xFFu));
}

}  // namespace platform
