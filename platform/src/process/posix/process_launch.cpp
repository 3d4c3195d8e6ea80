// CreateProcessW: posix_spawn of the ELF program behind a Windows path, with the Windows
// command line split into argv, never through a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "process/process_internal.h"
#include "process/process_spawn.h"

namespace platform::process {
namespace fs = std::filesystem;

namespace {

// The child's environment: ours, the options' variables (matched without case), the command line
// for the child's GetCommandLineW and the host's own variables.
std::vector<std::string> child_environment(const LaunchOptions& options,
                                           const std::string& command_line) {
  auto vars = env::all();
  auto put = [&vars](const std::string& name, const std::string& value) {
    for (auto& [existing, text] : vars) {
      if (path::equal_names(existing, name)) {
        text = value;
        return;
      }
    }
    vars.emplace_back(name, value);
  };
  for (const auto& [name, value] : options.environment) put(name, value);
  put(kCommandLineVariable, command_line);
  // The host's own variables go along unchanged: no Windows name the options give replaces them.
  for (auto& variable : env::host_variables()) vars.push_back(std::move(variable));
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

Result<fs::path> host_working_folder(const std::string& folder) {
  if (folder.empty()) return fs::path();
  auto host = to_host(folder);
  if (!host) return host.error();
  std::error_code ec;
  if (!fs::is_directory(*host, ec)) {
    return make_error(win32::kDirectory, "the working folder " + folder + " is not a folder");
  }
  return *host;
}

// Makes the pipe for one standard handle; `child_end` is what the child gets.
Status make_stdio(Stdio mode, bool child_reads, int* child_end, int* parent_end) {
  *child_end = -1;
  *parent_end = -1;
  if (mode != Stdio::Pipe) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return error_from_errno(errno, "creating a pipe");
  *child_end = child_reads ? fds[0] : fds[1];
  *parent_end = child_reads ? fds[1] : fds[0];
  return {};
}

// A windowed program has no console to share: what its child would inherit is the null device.
Stdio effective_stdio(Stdio requested) {
  const bool windowed = console::program_kind() == console::ProgramKind::Windowed;
  return requested == Stdio::Inherit && windowed ? Stdio::Null : requested;
}

void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Windows runs any program file it may read; the host also wants an execute bit, which a file
// that a program of the machine wrote itself (a downloaded setup program) does not have. The
// owner's execute bit is added to a regular file that has none.
void make_runnable(const std::filesystem::path& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return;
  (void)::chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR);
}

}  // namespace

bool desktop_shell_running() {
  auto machine = Machine::current();
  if (!machine) return false;
  const auto& raw = (*machine)->raw();
  const auto it = raw.find("desktop_shell");
  return it == raw.end() || !it->is_boolean() || it->get<bool>();
}

Result<Child> start(const LaunchOptions& options) {
  reap_unwaited();
  auto program = resolve_program(options);
  if (!program) return program.error();
  if (const uint32_t code = file_faults::check(file_faults::Operation::Start, *program)) {
    return make_error(code, "starting " + *program);
  }
  auto host_program = to_host(*program);
  if (!host_program) return host_program.error();
  auto folder = host_working_folder(options.working_folder);
  if (!folder) return folder.error();

  make_runnable(*host_program);
  SpawnPlan plan;
  plan.program = *host_program;
  plan.shown = *program;
  plan.argv = split_command_line(options.command_line);
  if (plan.argv.empty()) plan.argv.push_back(*program);
  const std::string line =
      options.command_line.empty() ? join_command_line(plan.argv) : options.command_line;
  plan.envp = child_environment(options, line);
  plan.working_folder = *folder;
  plan.stdio_modes = {effective_stdio(options.std_in), effective_stdio(options.std_out),
                      effective_stdio(options.std_err)};

  int parent_ends[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (Status made = make_stdio(plan.stdio_modes[i], i == 0, &plan.child_fds[i], &parent_ends[i]);
        !made) {
      for (int j = 0; j <= i; ++j) {
        close_fd(&plan.child_fds[j]);
        close_fd(&parent_ends[j]);
      }
      return made.error();
    }
  }
  auto spawned = options.as_desktop_user ? spawn_as_desktop_user(plan) : spawn_plain(plan);
  for (int& fd : plan.child_fds) close_fd(&fd);
  if (!spawned) {
    for (int& fd : parent_ends) close_fd(&fd);
    return spawned.error();
  }
  const Pid pid = *spawned;
  wait_until_set_up(pid);
  return Child(pid, pidfd_open_for(pid), parent_ends[0], parent_ends[1], parent_ends[2]);
}

Child::Child(Pid pid, int pidfd, int in, int out, int err)
    : pid_(pid), pidfd_(pidfd), stdin_(in), stdout_(out), stderr_(err) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      failed_pipe_(std::exchange(other.failed_pipe_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
    stdin_ = std::exchange(other.stdin_, -1);
    stdout_ = std::exchange(other.stdout_, -1);
    stderr_ = std::exchange(other.stderr_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    failed_pipe_ = std::exchange(other.failed_pipe_, std::nullopt);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::close_pipes() {
  close_fd(&stdin_);
  close_fd(&stdout_);
  close_fd(&stderr_);
}

void Child::release() {
  close_pipes();
  if (pid_ != 0 && !exit_code_) {
    // Still running (or not yet reaped): the facility reaps it later, as Windows keeps a process
    // alive after its last handle is closed.
    const auto stat = read_stat(pid_);
    adopt_unwaited(pid_, pidfd_, stat ? stat->start_time : 0);
  } else if (pidfd_ >= 0) {
    ::close(pidfd_);
  }
  pid_ = 0;
  pidfd_ = -1;
}

Result<uint32_t> Child::wait(milliseconds timeout) {
  if (exit_code_) return *exit_code_;
  if (pid_ == 0) return make_error(win32::kInvalidHandle, "waiting for a process");
  if (pidfd_ >= 0 && !wait_pidfd(pidfd_, timeout)) {
    return make_error(win32::kWaitTimeout, "waiting for process " + std::to_string(pid_));
  }
  // The start time is read before reaping: afterwards the id may name another process.
  const auto stat = read_stat(pid_);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0) {
    if (errno != EINTR) return error_from_errno(errno, "waiting for process " + std::to_string(pid_));
  }
  const auto record = stat ? take_exit_record(pid_, stat->start_time) : std::nullopt;
  exit_code_ = exit_code_from_status(status, record);
  return *exit_code_;
}

}  // namespace platform::process
