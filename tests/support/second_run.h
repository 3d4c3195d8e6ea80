// Side-by-side tests: a second run of the code under test starts while the first waits right
// before its n-th counted step of the platform's file layer (file_faults.h), and runs to its end
// before the first goes on, as a helper started beside one that still works does. Or the two take
// turns: the second, too, waits before one of its steps while the first goes on to its end, so
// that one run's look at a place and its move meet the other's move in between. Both runs are
// of this process, so each counts the other's temporary folders as a running helper's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_faults.h"
#include "support/host_files.h"
#include "support/killed_child.h"

namespace knt::test {

// Runs `first`, and `second` inside it before its `pause_at`-th counted step (from 1). The
// second run's own steps are not counted. False when the first ended before that step.
inline bool run_with_second_at(int pause_at, const CountedStep& counted,
                               const std::function<void()>& first,
                               const std::function<void()>& second) {
  int seen = 0;
  bool second_ran = false;
  platform::file_faults::set_hook(
      [&](platform::file_faults::Operation operation, std::string_view path) -> uint32_t {
        if (second_ran || !counted(operation, path) || ++seen != pause_at) return 0;
        second_ran = true;
        second();
        return 0;
      });
  first();
  platform::file_faults::set_hook({});
  return second_ran;
}

// The two runs of a sweep (true: the run succeeded) and what each pause starts from.
struct RunPair {
  std::function<void()> reset;
  std::function<bool()> first;
  std::function<bool()> second;
};

// Pauses the first run before each of its counted steps in turn, with the second run there to its
// end. After each, both runs must have succeeded and the host folder must hold exactly `clean`.
// Returns the number of steps paused at; stops at the first failure.
inline int pause_everywhere(const CountedStep& counted, const RunPair& runs,
                            const std::filesystem::path& folder, const HostTree& clean) {
  int pauses = 0;
  for (int pause_at = 1; pause_at < 500; ++pause_at) {
    SCOPED_TRACE("the first run waits at step " + std::to_string(pause_at));
    runs.reset();
    bool first_ok = false;
    bool second_ok = false;
    const bool second_ran = run_with_second_at(
        pause_at, counted, [&] { first_ok = runs.first(); }, [&] { second_ok = runs.second(); });
    if (!second_ran) {
      EXPECT_TRUE(first_ok);
      break;
    }
    ++pauses;
    EXPECT_TRUE(second_ok);
    EXPECT_TRUE(first_ok);
    EXPECT_EQ(tree_differences(read_host_tree(folder), clean), std::vector<std::string>{});
    if (::testing::Test::HasFailure()) break;
  }
  return pauses;
}

// A kill beside a second run: `first` (true: it succeeded) runs in a forked child; right before
// its `kill_at`-th counted step `second` runs there to its end, and then the child ends as a kill
// would. Killed only when the second run succeeded; Finished or Failed when the first ran to its
// end before that step. The second run's temporary files count the first's as a running
// helper's, as they do while a killed helper still runs.
inline ChildEnd run_killed_after_second_at(int kill_at, const CountedStep& counted,
                                           const std::function<bool()>& first,
                                           const std::function<bool()>& second) {
  int seen = 0;
  // The child ends at the first step this filter lets through: the `kill_at`-th counted one.
  return run_killed_at(
      1,
      [&](platform::file_faults::Operation operation, std::string_view path) {
        if (!counted(operation, path) || ++seen != kill_at) return false;
        // The kill follows at once; a second run that failed makes the child's end a failure.
        if (!second()) ::_exit(1);
        return true;
      },
      first);
}

// Where each run of a pair taking turns waits: before its n-th counted step (from 1).
struct Turns {
  int first_pause = 1;
  int second_pause = 1;
};

// Which runs reached their pause; a run that ended first did not.
struct TurnsTaken {
  bool first_paused = false;
  bool second_paused = false;
};

namespace detail {

// The run the calling thread belongs to: the first runs on the test's thread.
inline thread_local bool t_second_run = false;

// Hands the turn from one run to the other. Only the run whose turn it is goes on, so the two
// never touch the machine at once. A wait that never ends is a fault of these tests themselves:
// it ends the program instead of hanging.
class TurnBaton {
 public:
  void pass_to(bool second) {
    std::lock_guard lock(mutex_);
    second_turn_ = second;
    changed_.notify_all();
  }
  void wait_for_turn(bool second) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::minutes(5), [&] { return second_turn_ == second; })) {
      std::fputs("side-by-side runs: a turn never came\n", stderr);
      std::abort();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool second_turn_ = false;
};

}  // namespace detail

// Whether the calling thread runs the second of a pair taking turns, for a counted-step filter
// that picks each run's pause by its own steps.
inline bool in_second_run() { return detail::t_second_run; }

// The first run goes to its pause, the second (on a thread of its own) to its pause, the first on
// to its end, then the second to its end. A run that ends before its pause hands the turn over
// at its end; once one run has ended, the other no longer waits. A counted step of a thread the
// code under test starts itself (a download worker) counts as the first run's: a filter should
// count only steps such threads never make.
inline TurnsTaken run_in_turns(const Turns& turns, const CountedStep& counted,
                               const std::function<void()>& first,
                               const std::function<void()>& second) {
  detail::TurnBaton baton;
  TurnsTaken taken;
  int first_seen = 0;
  int second_seen = 0;
  bool first_done = false;
  bool second_done = false;
  platform::file_faults::set_hook(
      [&](platform::file_faults::Operation operation, std::string_view path) -> uint32_t {
        if (!counted(operation, path)) return 0;
        const bool is_second = detail::t_second_run;
        if (is_second ? (first_done || ++second_seen != turns.second_pause)
                      : (second_done || ++first_seen != turns.first_pause)) {
          return 0;
        }
        (is_second ? taken.second_paused : taken.first_paused) = true;
        baton.pass_to(!is_second);
        baton.wait_for_turn(is_second);
        return 0;
      });
  std::thread second_thread([&] {
    detail::t_second_run = true;
    baton.wait_for_turn(true);
    second();
    second_done = true;
    baton.pass_to(false);
  });
  first();
  first_done = true;
  baton.pass_to(true);
  second_thread.join();
  platform::file_faults::set_hook({});
  return taken;
}

// Every pair of pauses in turn: the first run waits before its i-th counted step while the second
// goes to its j-th, for every i and j the runs reach. After each, both runs must have succeeded
// and the host folder must hold exactly `clean`. Returns the number of pairs; stops at the first
// failure.
inline int take_turns_everywhere(const CountedStep& counted, const RunPair& runs,
                                 const std::filesystem::path& folder, const HostTree& clean) {
  int pairs = 0;
  for (int first_pause = 1; first_pause < 200; ++first_pause) {
    for (int second_pause = 1; second_pause < 200; ++second_pause) {
      SCOPED_TRACE("the first run waits at step " + std::to_string(first_pause) +
                   ", the second at step " + std::to_string(second_pause));
      runs.reset();
      bool first_ok = false;
      bool second_ok = false;
      const TurnsTaken taken = run_in_turns(
          {.first_pause = first_pause, .second_pause = second_pause}, counted,
          [&] { first_ok = runs.first(); }, [&] { second_ok = runs.second(); });
      EXPECT_TRUE(first_ok);
      EXPECT_TRUE(second_ok);
      EXPECT_EQ(tree_differences(read_host_tree(folder), clean), std::vector<std::string>{});
      if (::testing::Test::HasFailure()) return pairs;
      if (!taken.first_paused) return pairs;
      if (!taken.second_paused) break;
      ++pairs;
    }
  }
  return pairs;
}

}  // namespace knt::test
