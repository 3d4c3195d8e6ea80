// Two helpers for OpenCode on one machine, each with the real download engine and the real exe
// route (the setup stand-in served by a loopback server and started from the cache): the first
// waits before one of its steps on the package's folder while the second runs, until the second
// has ended or waits for the first's part file. The second starts the package it committed, so
// nothing the first holds may keep that file from being started (a program open for writing
// cannot be executed); the first takes the committed package and installs too.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai_tools/ai_tool_helper/product_steps.h"
#include "helper/download/holder_watch_clock.h"
#include "platform/call_record.h"
#include "platform/clock.h"
#include "platform/file_faults.h"
#include "platform/paths.h"
#include "support/fault_http_server.h"
#include "support/host_files.h"
#include "support/killed_child.h"
#include "workflow_fixture.h"

namespace lumivane_lib::ai_tools::ai_tool_helper::testing {
namespace {

using knt::test::FaultHttpServer;
using knt::test::HolderWatchClock;
using knt::test::file_reply;
using knt::test::HttpRequest;
using platform::file_faults::Operation;

constexpr const char* kCache = "C:\\Corvanta_cache";
constexpr const char* kPackageFolder = "c:\\corvanta_cache\\ai_tools\\opencode\\";

std::string built_setup() {
  std::ifstream in(std::filesystem::path(KNT_TOOL_PACKAGES_DIR) / "OpenCode.exe", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExeRouteSideBySideTest : public WorkflowTest {
 protected:
  ExeRouteSideBySideTest() {
    steps_.configuration.value().package.download_url = server_.url("/OpenCode.exe");
    configure("", sha256_of(package_));
    previous_clock_ = platform::set_clock(clock_);
  }
  ~ExeRouteSideBySideTest() override {
    platform::file_faults::set_hook({});
    platform::set_clock(previous_clock_);
  }

  // The first run, waiting before its `pause_at`-th counted step while the second runs on a
  // thread of its own, until the second has ended or waits for the first's part file. False
  // when the first ended before that step.
  bool run_pair(int pause_at, const knt::test::CountedStep& counted, unsigned& first,
                unsigned& second) {
    // A clock of the pair's own: its looks at the holder are the second run's.
    clock_ = std::make_shared<HolderWatchClock>();
    platform::set_clock(clock_);
    std::atomic<int> seen{0};
    std::atomic<bool> started{false};
    std::atomic<bool> second_done{false};
    std::thread second_thread;
    platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
      if (started || !counted(operation, path) || ++seen != pause_at) return 0;
      started = true;
      second_thread = std::thread([&] {
        second = run_once();
        second_done = true;
        clock_->notify();
      });
      EXPECT_TRUE(clock_->wait_until_waiting_or([&] { return second_done.load(); }))
          << "the second run neither ended nor waited for the first";
      return 0;
    });
    first = run_once();
    if (second_thread.joinable()) second_thread.join();
    platform::file_faults::set_hook({});
    return started;
  }

  // One helper's run of the OpenCode workflow: the engine's download, the real setup start.
  unsigned run_once() {
    ScriptedSteps steps;
    steps.configuration = steps_.configuration;
    steps.download = [this](const DownloadRequest& request) {
      return product_.download_and_wait(request);
    };
    steps.exe_step = [this](std::string_view id, AiToolId tool, std::string_view path) {
      return product_.install_exe(id, tool, path);
    };
    return run(args(HelperToolKind::OpenCode), steps);
  }

  // The file steps of a run in the package's folder and below (its part file, sidecar, commit
  // and clean-up), and the start of the setup program.
  static bool package_step(Operation operation, std::string_view path) {
    const bool counted = operation == Operation::Create || operation == Operation::Lock ||
                         operation == Operation::Move || operation == Operation::Delete ||
                         operation == Operation::Start;
    return counted && platform::path::ascii_lower(path).starts_with(kPackageFolder);
  }

  size_t setup_starts() {
    auto calls = platform::calls::list({.standin = "OpenCode.exe"});
    return calls ? calls->size() : 0;
  }

  std::filesystem::path host_cache() { return machine_.host(kCache); }

  // The cache as one run leaves it: the committed package alone.
  knt::test::HostTree clean() const {
    return {{"ai_tools", "<dir>"},
            {"ai_tools/opencode", "<dir>"},
            {"ai_tools/opencode/OpenCode.exe", package_}};
  }

  const std::string package_ = built_setup();
  FaultHttpServer server_{[this](const HttpRequest& request, size_t) {
    return file_reply(request, {.content = package_, .etag = std::string("\"v1\"")});
  }};
  ProductSteps product_;
  std::shared_ptr<HolderWatchClock> clock_ = std::make_shared<HolderWatchClock>();
  std::shared_ptr<platform::Clock> previous_clock_;
};

// The first run has created its part file and waits before locking it; the second opens the same
// file, downloads into it, commits it as OpenCode.exe and starts it. Both end with 0: the second
// was not refused the start of its package, and the first took the package the second committed.
TEST_F(ExeRouteSideBySideTest, ARunPausedBeforeLockingItsPartFileLetsTheOtherStartItsPackage) {
  ASSERT_FALSE(package_.empty()) << "the OpenCode setup stand-in was not built";
  unsigned first = 99;
  unsigned second = 99;
  const bool paired = run_pair(
      1,
      [](Operation operation, std::string_view path) {
        return operation == Operation::Lock && path.ends_with(".part");
      },
      first, second);
  ASSERT_TRUE(paired);
  EXPECT_EQ(clock_->holder_waits(), 0);  // the second ran to its end while the first waited
  EXPECT_EQ(second, 0u) << log_.text();
  EXPECT_EQ(first, 0u) << log_.text();
  EXPECT_EQ(log_.messages_starting("ai_tools exe_installer_start_failed"),
            std::vector<std::string>{});
  EXPECT_EQ(log_.messages_starting("download other_run_file_taken").size(), 1u);
  EXPECT_EQ(setup_starts(), 2u);
  EXPECT_EQ(knt::test::tree_differences(knt::test::read_host_tree(host_cache()), clean()),
            std::vector<std::string>{});
}

// Wherever the first run waits at a step on the package's folder (its download's file steps and
// the start of the setup), both end with 0 and the cache holds what one run leaves.
TEST_F(ExeRouteSideBySideTest, BothRunsInstallWhereverTheFirstWaits) {
  ASSERT_FALSE(package_.empty()) << "the OpenCode setup stand-in was not built";
  int pauses = 0;
  for (int pause_at = 1; pause_at < 100; ++pause_at) {
    SCOPED_TRACE("the first run waits before its step " + std::to_string(pause_at));
    std::filesystem::remove_all(host_cache());
    unsigned first = 99;
    unsigned second = 99;
    const bool paired = run_pair(pause_at, package_step, first, second);
    EXPECT_EQ(first, 0u) << log_.text();
    if (!paired) break;
    ++pauses;
    EXPECT_EQ(second, 0u) << log_.text();
    EXPECT_EQ(knt::test::tree_differences(knt::test::read_host_tree(host_cache()), clean()),
              std::vector<std::string>{});
    if (HasFailure()) break;
  }
  RecordProperty("pauses", pauses);
  // The part file created and locked, checkpoints, the commit, the clean-up, the setup's start.
  EXPECT_GE(pauses, 7);
  EXPECT_EQ(log_.messages_starting("ai_tools exe_installer_start_failed"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper::testing
