/*
 * Runs test work in a forked child and measures its memory. The child starts a detached watchdog
 * thread, then exits with the work's result. The parent polls wait4 until the child ends or the
 * limit passes, then reads the child's peak resident size from the returned resource usage.
 */
#include "support/watched_child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace knt::test {
namespace {

// Reserved exit code: work answers 0 to 124, so only the watchdog produces this one.
constexpr int kPassedTheWatchdog = 125;

// The child's whole life: it never returns.
[[noreturn]] void run_child(const std::function<int()>& work, uint64_t watchdog_bytes) {
  std::thread([watchdog_bytes] {
    for (;;) {
      if (resident_bytes() > watchdog_bytes) _exit(kPassedTheWatchdog);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
  // _exit skips atexit handlers and static destructors, so the child never tears down its copy of
  // the parent's state.
  _exit(work());
}

}  // namespace

uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  // The second field of statm is the resident size in pages.
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

uint64_t address_space_peak_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmPeak:")) return std::stoull(line.substr(7)) * 1024;  // in kB
  }
  return 0;
}

WatchedChild run_watched(const std::function<int()>& work, uint64_t watchdog_bytes,
                         std::chrono::seconds limit) {
  WatchedChild watched;
  watched.resident_at_fork = resident_bytes();
  const pid_t child = fork();
  EXPECT_GE(child, 0) << "fork";
  if (child < 0) return watched;
  if (child == 0) run_child(work, watchdog_bytes);

  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pid_t ended = 0;
  while ((ended = wait4(child, &status, WNOHANG, &usage)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    // A blocking wait reaps the killed child and still fills usage, so a peak is reported even
    // after a timeout.
    wait4(child, &status, 0, &usage);
    ADD_FAILURE() << "the child did not end within " << limit.count() << " s";
  }
  // ru_maxrss is in kilobytes on Linux.
  watched.peak_resident_bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  if (ended != 0 && WIFEXITED(status)) {
    watched.passed_watchdog = WEXITSTATUS(status) == kPassedTheWatchdog;
    if (!watched.passed_watchdog) watched.exit_code = WEXITSTATUS(status);
  }
  return watched;
}

}  // namespace knt::test
