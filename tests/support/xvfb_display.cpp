/*
 * Starts and stops child processes for X tests through posix_spawnp, never through a shell.
 * XvfbDisplay spawns Xvfb with a pipe for -displayfd and reads back the display number it picked.
 * run_tool and run_tool_detached spawn a tool with DISPLAY replaced in a copy of the environment,
 * wait up to a deadline, and kill the tool past it. stop_child ends any such child with SIGTERM,
 * then SIGKILL.
 */
#include "support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace knt::test {
namespace {

// The pointers point into `words`, which must outlive the returned vector and must not be resized.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Reads what the pipe gives until it closes or the deadline passes.
std::string read_until_closed(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or error just rechecks the deadline; read returns 0 only once every write end
    // is closed.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace

std::vector<std::string> environment_with_display(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Every existing DISPLAY entry is dropped, so the appended one is the only one.
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

void stop_child(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  // 100 polls 50 ms apart give the 5 s grace before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  (void)::waitpid(pid, &status, 0);
}

XvfbDisplay::XvfbDisplay(int dpi) {
  if (!have_tool("Xvfb")) return;
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::vector<std::string> words = {"Xvfb",    "-displayfd", std::to_string(fds[1]), "-screen",
                                    "0",       "1280x1024x24", "-dpi", std::to_string(dpi),
                                    "-nolisten", "tcp", "-noreset"};
  auto argv = argv_of(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Xvfb keeps only the write end. The parent closes its own write end after the spawn, so EOF
  // arrives once Xvfb closes its copy.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  // Waits up to 20 s for the number. For example, "1\n" is trimmed to "1" and becomes ":1"; an
  // empty read leaves display() empty.
  std::string number = read_until_closed(fds[0], std::chrono::steady_clock::now() +
                                                     std::chrono::seconds(20));
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (!number.empty()) display_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() { stop_child(pid_); }

namespace {

// Starts the program with `out` as its standard output; -1 when it cannot start.
pid_t spawn_tool(const std::string& display, const std::vector<std::string>& args, int out,
                 int close_in_child) {
  std::vector<std::string> words = args;
  auto argv = argv_of(words);
  std::vector<std::string> env_words = environment_with_display(display);
  auto envp = argv_of(env_words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output becomes the pipe or /dev/null; standard error is inherited.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  // The tool then holds only the write end of run_tool's pipe.
  if (close_in_child >= 0) posix_spawn_file_actions_addclose(&actions, close_in_child);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The exit code of `pid` once it ends before `deadline`; killed and -1 past it.
int wait_tool(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolRun run_tool(const std::string& display, const std::vector<std::string>& args,
                 int limit_seconds) {
  ToolRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const pid_t pid = spawn_tool(display, args, fds[1], fds[0]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  // Output is drained before waiting, so a tool that fills the pipe cannot block. The read and the
  // wait share one deadline.
  run.output = read_until_closed(fds[0], deadline);
  ::close(fds[0]);
  run.exit_code = wait_tool(pid, deadline);
  return run;
}

int run_tool_detached(const std::string& display, const std::vector<std::string>& args,
                      int limit_seconds) {
  // O_CLOEXEC closes this descriptor in the tool at exec; the dup2 copy on standard output is
  // unaffected.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return -1;
  const pid_t pid = spawn_tool(display, args, null, -1);
  ::close(null);
  if (pid < 0) return -1;
  return wait_tool(pid, std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds));
}

bool have_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string paths = path;
  size_t start = 0;
  // The <= bound handles a trailing colon, and empty components are skipped, so "/usr/bin:" checks
  // only /usr/bin.
  while (start <= paths.size()) {
    const size_t end = paths.find(':', start);
    const std::string dir = paths.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace knt::test
