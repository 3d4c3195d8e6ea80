/*
 * Starts child programs from a SpawnPlan, either with posix_spawn or, when this process is root
 * under sudo, by forking and dropping to the sudo user's ids before execve. Both paths wire
 * standard streams the same way: a Pipe stream gets the plan's child descriptor on fd 0, 1 or 2, a
 * Null stream gets /dev/null, and any other mode is inherited. Both paths also apply the working
 * folder, put the child in a new process group, clear its signal mask and reset signal handling to
 * default. Start failures go through start_error, so E2BIG and ENOEXEC get their own messages.
 */
#include "process/process_spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/errors.h"

namespace platform::process {

namespace {

// The pointers point into the given strings, so the vector is valid only while those strings live
// unchanged; the trailing nullptr is the terminator that argv and envp require.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Ties init to destroy, so every return out of spawn_plain releases the actions.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
};

// Index i is both the plan's stream slot and the child's descriptor number. A mode that is neither
// Pipe nor Null adds no action, so the child inherits that descriptor.
void add_stdio(const SpawnPlan& plan, posix_spawn_file_actions_t* actions) {
  for (int i = 0; i < 3; ++i) {
    if (plan.stdio_modes[i] == Stdio::Pipe) {
      posix_spawn_file_actions_adddup2(actions, plan.child_fds[i], i);
    } else if (plan.stdio_modes[i] == Stdio::Null) {
      posix_spawn_file_actions_addopen(actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (!plan.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(actions, plan.working_folder.c_str());
  }
}

// Why a start failed. A command line and environment longer than the host gives a program
// (E2BIG) says so: its Windows code (87) alone would not tell what to look at.
Error start_error(int err, const SpawnPlan& plan) {
  if (err == E2BIG) {
    return error_from_errno(err, fmt::format("starting {}, whose command line and environment "
                                             "are longer than the host takes (E2BIG)",
                                             plan.shown));
  }
  // ENOEXEC gets the Windows bad-format code rather than the general errno mapping.
  if (err == ENOEXEC) return make_error(win32::kBadExeFormat, "starting " + plan.shown);
  return error_from_errno(err, "starting " + plan.shown);
}

}  // namespace

Result<Pid> spawn_plain(const SpawnPlan& plan) {
  FileActions actions;
  add_stdio(plan, &actions.actions);
  Attributes attributes;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // A new group so the tree can be ended; default signal handling and an empty mask, so that
  // what this process ignores or blocks does not leak into the child.
  posix_spawnattr_setflags(&attributes.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child the leader of a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&attributes.attr, 0);
  posix_spawnattr_setsigmask(&attributes.attr, &none);
  // Every signal is in the default set, so each one is reset to SIG_DFL in the child.
  posix_spawnattr_setsigdefault(&attributes.attr, &all);
  auto argv = c_strings(plan.argv);
  auto envp = c_strings(plan.envp);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, plan.program.c_str(), &actions.actions, &attributes.attr,
                               argv.data(), envp.data());
  // posix_spawn returns the error number rather than setting errno.
  if (rc != 0) return start_error(rc, plan);
  return static_cast<Pid>(pid);
}

namespace {

struct UserIds {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// The user who ran sudo, when this process is root under sudo.
std::optional<UserIds> sudo_user() {
  if (::geteuid() != 0) return std::nullopt;
  const auto uid_text = env::get("SUDO_UID");
  const auto gid_text = env::get("SUDO_GID");
  if (!uid_text || !gid_text) return std::nullopt;
  UserIds ids{static_cast<uid_t>(std::strtoul(uid_text->c_str(), nullptr, 10)),
              static_cast<gid_t>(std::strtoul(gid_text->c_str(), nullptr, 10)),
              {}};
  // A SUDO_UID of 0, or text that strtoul reads as 0, means there is no other user to become.
  if (ids.uid == 0) return std::nullopt;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(ids.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    // The first try uses 64 slots; on overflow getgrouplist returns -1 and sets count to the size
    // it needs, so the second call fits. The final resize trims the vector to the real count.
    int count = 64;
    ids.groups.resize(count);
    if (::getgrouplist(found->pw_name, ids.gid, ids.groups.data(), &count) < 0) {
      ids.groups.resize(count);
      ::getgrouplist(found->pw_name, ids.gid, ids.groups.data(), &count);
    }
    ids.groups.resize(count);
  }
  // When the user entry cannot be found, the supplementary groups fall back to the primary group
  // alone.
  if (ids.groups.empty()) ids.groups.push_back(ids.gid);
  return ids;
}

// The child side of the fork: only async-signal-safe calls until exec. Reports errno through
// `report` and ends with 127 on failure.
[[noreturn]] void become_user_and_exec(const SpawnPlan& plan, const UserIds& ids, char** argv,
                                       char** envp, int report) {
  // The parent reads exactly these sizeof(int) bytes as the failure's errno; exit code 127 marks a
  // failed start.
  auto fail = [report]() {
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  };
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Mirrors the POSIX_SPAWN_SETSIGDEF and SETSIGMASK settings of spawn_plain, so both paths start
  // the child alike.
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  ::setpgid(0, 0);
  for (int i = 0; i < 3; ++i) {
    if (plan.stdio_modes[i] == Stdio::Pipe && ::dup2(plan.child_fds[i], i) < 0) fail();
    if (plan.stdio_modes[i] == Stdio::Null) {
      const int fd = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0 || ::dup2(fd, i) < 0) fail();
      ::close(fd);
    }
  }
  // Groups and gid must change before setuid, since a process that has given up root can no longer
  // change them.
  if (::setgroups(ids.groups.size(), ids.groups.data()) != 0) fail();
  if (::setgid(ids.gid) != 0 || ::setuid(ids.uid) != 0) fail();
  // The chdir runs after the switch, so the folder is entered with the user's permissions.
  if (!plan.working_folder.empty() && ::chdir(plan.working_folder.c_str()) != 0) fail();
  ::execve(plan.program.c_str(), argv, envp);
  // execve returns only when it fails.
  fail();
  ::_exit(127);
}

}  // namespace

// Falls back to spawn_plain when no sudo user is found. Otherwise it forks and learns the outcome
// through a close-on-exec pipe: a successful exec closes the write end unread, while a failure
// sends errno.
Result<Pid> spawn_as_desktop_user(const SpawnPlan& plan) {
  const auto ids = sudo_user();
  if (!ids) return spawn_plain(plan);
  auto argv = c_strings(plan.argv);
  auto envp = c_strings(plan.envp);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return error_from_errno(errno, "creating a pipe");
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return start_error(err, plan);
  }
  if (pid == 0) become_user_and_exec(plan, *ids, argv.data(), envp.data(), report[1]);
  ::close(report[1]);
  int err = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A full errno means the child exited with 127 without running the program; waitpid reaps it so
  // no zombie stays behind.
  if (got == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return start_error(err, plan);
  }
  return static_cast<Pid>(pid);
}

}  // namespace platform::process
