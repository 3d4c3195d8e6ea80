// OpenProcess and what callers do with the handle: wait, ask to close, terminate. A process
// descriptor keeps naming the same process even when its id is reused.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "platform/errors.h"
#include "platform/process.h"
#include "process/process_internal.h"

namespace platform::process {

namespace {

int send_signal(int pidfd, int sig, siginfo_t* info = nullptr) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, info, 0));
}

// A signal as sigqueue sends it, carrying the mark of a window message's close.
siginfo_t marked_as_close_message(int signal_number) {
  siginfo_t info{};
  info.si_signo = signal_number;
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_int = kCloseMessageSignalValue;
  return info;
}

// A process that has ended meanwhile has nothing left to close.
Status ask_to_close(int pidfd, Pid pid, int signal_number, siginfo_t* info) {
  if (send_signal(pidfd, signal_number, info) != 0 && errno != ESRCH) {
    return error_from_errno(errno, "asking process " + std::to_string(pid) + " to close");
  }
  return {};
}

// Ends one process (by id, for the members of a tree) with its code recorded first.
void kill_with_code(Pid pid, uint32_t code) {
  const auto stat = read_stat(pid);
  if (!stat || stat->state == 'Z') return;
  const int pidfd = pidfd_open_for(pid);
  if (pidfd < 0) return;
  // The descriptor is opened first and the start time checked after, so that the record and the
  // kill both name the process that was looked at.
  const auto again = read_stat(pid);
  if (again && again->start_time == stat->start_time) {
    (void)write_exit_record(pid, stat->start_time, code);
    if (send_signal(pidfd, SIGKILL) != 0) drop_exit_record(pid, stat->start_time);
  }
  ::close(pidfd);
}

// The process's descendants and the members of its process group.
std::set<Pid> tree_of(Pid root) {
  const auto entries = host_snapshot();
  std::set<Pid> tree;
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : entries) {
      if (entry.pid == root || tree.contains(entry.pid)) continue;
      const bool child = entry.parent_pid == root || tree.contains(entry.parent_pid);
      const auto stat = child ? std::nullopt : read_stat(entry.pid);
      if (child || (stat && stat->process_group == root)) {
        tree.insert(entry.pid);
        grew = true;
      }
    }
  }
  return tree;
}

}  // namespace

Result<ProcessHandle> ProcessHandle::open(Pid pid) {
  const auto stat = pid == 0 ? std::nullopt : read_stat(pid);
  if (!stat) return make_error(win32::kInvalidParameter, "opening process " + std::to_string(pid));
  const int pidfd = pidfd_open_for(pid);
  if (pidfd < 0) return error_from_errno(errno, "opening process " + std::to_string(pid));
  const auto again = read_stat(pid);
  if (!again || again->start_time != stat->start_time) {
    ::close(pidfd);
    return make_error(win32::kInvalidParameter, "opening process " + std::to_string(pid));
  }
  return ProcessHandle(pid, pidfd, stat->start_time);
}

ProcessHandle::ProcessHandle(Pid pid, int pidfd, uint64_t start_time)
    : pid_(pid), pidfd_(pidfd), start_time_(start_time) {}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      start_time_(other.start_time_) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
    start_time_ = other.start_time_;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ProcessHandle::has_ended() const { return wait_pidfd(pidfd_, milliseconds(0)); }

Status ProcessHandle::wait(milliseconds timeout) {
  if (wait_pidfd(pidfd_, timeout)) return {};
  return make_error(win32::kWaitTimeout, "waiting for process " + std::to_string(pid_));
}

Status ProcessHandle::request_close(CloseAsk why) {
  if (has_ended()) return {};
  if (why == CloseAsk::System) return ask_to_close(pidfd_, pid_, SIGTERM, nullptr);
  // Unknown to a program that takes none: it would die of the real-time signal (its default
  // action) where the marked SIGTERM lets its own SIGTERM handling decide, as before.
  const int channel =
      takes_signal(pid_, close_message_signal()) ? close_message_signal() : SIGTERM;
  siginfo_t marked = marked_as_close_message(channel);
  return ask_to_close(pidfd_, pid_, channel, &marked);
}

Status ProcessHandle::terminate(uint32_t exit_code) {
  if (has_ended()) {
    return make_error(win32::kAccessDenied, "process " + std::to_string(pid_) + " has ended");
  }
  (void)write_exit_record(pid_, start_time_, exit_code);
  if (send_signal(pidfd_, SIGKILL) != 0) {
    const int err = errno;
    drop_exit_record(pid_, start_time_);
    if (err == ESRCH) return {};
    return error_from_errno(err, "terminating process " + std::to_string(pid_));
  }
  return {};
}

Status ProcessHandle::terminate_tree(uint32_t exit_code) {
  // The root is stopped first so that it starts no new children while the tree is collected;
  // a few rounds catch children that were being started at that moment.
  if (!has_ended()) (void)send_signal(pidfd_, SIGSTOP);
  for (int round = 0; round < 3; ++round) {
    const auto tree = tree_of(pid_);
    for (Pid member : tree) ::kill(static_cast<pid_t>(member), SIGSTOP);
    for (Pid member : tree) kill_with_code(member, exit_code);
    if (tree.empty()) break;
  }
  if (has_ended()) return {};
  return terminate(exit_code);
}

}  // namespace platform::process
