// Side-by-side tests: a second run of the code under test starts while the first waits right
// before its n-th counted step of the platform's file layer (file_faults.h), and runs to its end
// before the first goes on, as a helper started beside one that still works does. Both runs are
// of this process, so each counts the other's temporary folders as a running helper's.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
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

}  // namespace knt::test
