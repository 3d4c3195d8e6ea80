// Kill tests: a run of the code under test in a forked child of the test that ends at once, as a
// kill would (no clean-up, no destructors, nothing flushed), right before its n-th counted step
// of the platform's file layer (file_faults.h). The test then looks at what the run left.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_faults.h"

namespace knt::test {

enum class ChildEnd { Killed, Finished, Failed };

// Whether a step of the file layer counts as a point where the run may be killed.
using CountedStep = std::function<bool(platform::file_faults::Operation, std::string_view)>;

// Runs `work` (true: it succeeded) in a forked child that ends at its `kill_at`-th counted step
// (from 1). Killed when it ended there; Finished or Failed when the work ran to its end first.
// The wait is bounded: a child still running after `limit` is killed and the test fails.
inline ChildEnd run_killed_at(int kill_at, const CountedStep& counted,
                              const std::function<bool()>& work,
                              std::chrono::seconds limit = std::chrono::seconds(180)) {
  constexpr int kKilledExit = 77;
  const pid_t pid = ::fork();
  if (pid == 0) {
    int seen = 0;
    platform::file_faults::set_hook(
        [&seen, kill_at, &counted](platform::file_faults::Operation operation,
                                   std::string_view path) -> uint32_t {
          if (counted(operation, path) && ++seen == kill_at) ::_exit(kKilledExit);
          return 0;
        });
    ::_exit(work() ? 0 : 1);
  }
  EXPECT_GT(pid, 0) << "fork";
  if (pid < 0) return ChildEnd::Failed;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child did not end at step " << kill_at;
      return ChildEnd::Failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(status)) {
    ADD_FAILURE() << "the child ended with status " << status << " at step " << kill_at;
    return ChildEnd::Failed;
  }
  if (WEXITSTATUS(status) == kKilledExit) return ChildEnd::Killed;
  return WEXITSTATUS(status) == 0 ? ChildEnd::Finished : ChildEnd::Failed;
}

}  // namespace knt::test
