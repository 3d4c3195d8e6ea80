// Two helpers on one machine find the same stale package in the cache: each waits at one of its
// steps on the package path (the removal, the download's write) while the other goes on, so that
// one run's removal meets the other's. A removal that finds the stale package gone is done: both
// runs end with 0 and the cache holds what one run leaves, the fresh package.
#include <span>
#include <string>
#include <vector>

#include "platform/file_writer.h"
#include "platform/file_faults.h"
#include "support/host_files.h"
#include "support/second_run.h"
#include "workflow_fixture.h"

namespace lumivane_lib::ai_tools::ai_tool_helper::testing {
namespace {

using Operation = platform::file_faults::Operation;

constexpr const char* kCache = "C:\\Corvanta_cache";
constexpr const char* kPackage = "C:\\Corvanta_cache\\ai_tools\\opencode\\OpenCode.exe";
constexpr std::string_view kFresh = "fresh opencode setup";

class StalePackageSideBySideTest : public WorkflowTest {
 protected:
  StalePackageSideBySideTest() { configure("OpenCode.exe", sha256_of(kFresh)); }

  // The engine's download, as far as the package path goes: the package is written beside its
  // name and then takes it (steps of the file layer).
  static StepResult<std::string> download(const DownloadRequest& request) {
    const std::string path = request.save_dir + "\\" + request.file_name;
    auto file = platform::file_writer::ReplacingFile::create(path);
    platform::Status written =
        file ? file->write(std::as_bytes(std::span(kFresh.data(), kFresh.size()))) : file.error();
    if (written) written = file->commit();
    if (!written) {
      return common::unexpected(HelperFailure{.message = written.error().message, .exit_code = 1});
    }
    return path;
  }

  // One helper's run of the OpenCode workflow, with steps of its own.
  bool run_once() {
    ScriptedSteps steps;
    steps.configuration = steps_.configuration;
    steps.download = download;
    return run(args(HelperToolKind::OpenCode), steps) == 0;
  }

  void reset() {
    std::filesystem::remove_all(machine_.host(kCache));
    put_file(kPackage, "old bytes");
  }

  // The steps of a run on the package path: its removal of the stale package, the download's
  // write and its commit.
  static bool package_step(Operation operation, std::string_view where) {
    return where == kPackage && (operation == Operation::Delete || operation == Operation::Create ||
                                 operation == Operation::Commit);
  }

  std::filesystem::path host_cache() { return machine_.host(kCache); }
};

// The first run has found the package stale and is about to remove it; the second removes it and
// waits before its download writes the package. The first's removal finds the package gone: that
// is done, and it downloads and installs; then the second does too.
TEST_F(StalePackageSideBySideTest, ARemovalThatFindsTheStalePackageGoneIsDone) {
  reset();
  bool first_ok = false;
  bool second_ok = false;
  const knt::test::TurnsTaken taken = knt::test::run_in_turns(
      {.first_pause = 1, .second_pause = 2}, package_step, [&] { first_ok = run_once(); },
      [&] { second_ok = run_once(); });
  ASSERT_TRUE(taken.first_paused && taken.second_paused);
  EXPECT_TRUE(first_ok) << log_.text();
  EXPECT_TRUE(second_ok) << log_.text();
  EXPECT_EQ(knt::test::read_host_file(machine_.host(kPackage)), kFresh);
  EXPECT_EQ(log_.messages_starting("corvanta_helper workflow_failed"), std::vector<std::string>{});
}

// Wherever each run waits at a step on the package path, both end with 0 and the cache holds what
// one run alone leaves.
TEST_F(StalePackageSideBySideTest, TwoRunsTakingTurnsLeaveWhatOneRunLeaves) {
  reset();
  ASSERT_TRUE(run_once()) << log_.text();
  const knt::test::HostTree clean = knt::test::read_host_tree(host_cache());
  const int pairs = knt::test::take_turns_everywhere(
      package_step,
      {.reset = [this] { reset(); },
       .first = [this] { return run_once(); },
       .second = [this] { return run_once(); }},
      host_cache(), clean);
  RecordProperty("turn_pairs", pairs);
  EXPECT_GE(pairs, 4);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper::testing
