// Two runs that download one package into one folder at once, as two helpers on one machine do.
// The first is paused before each of its file steps (a blocking fault hook) while the second
// starts beside it; the first goes on once the second has ended or waits for it. Both must end
// with the file, leaving what one clean run leaves. Also: what the waiting run does when the
// holder ends without the file, and when every round meets another holder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "download/manager/manager_request.h"
#include "download/manager/other_run.h"
#include "helper/download/engine_fixture.h"
#include "helper/download/holder_watch_clock.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/fault_http_server.h"
#include "support/host_files.h"
#include "support/second_run.h"

namespace lumivane_lib::download::testing {
namespace {

// Set on the worker thread of the run that holds the part file (pause_before_commit).
thread_local bool on_holder_thread = false;

// The killed run of the commit kill test: what it downloads, and the exit that stands for its kill.
constexpr const char* kKilledChildUrl = "KNT_COMMIT_KILLED_CHILD_URL";
constexpr const char* kKilledChildSha = "KNT_COMMIT_KILLED_CHILD_SHA";
constexpr int kKilledChildExit = 77;

using knt::test::FaultHttpServer;
using knt::test::HolderWatchClock;
using knt::test::file_reply;
using knt::test::HttpRequest;
using platform::file_faults::Operation;

// The second run on a thread of its own.
struct SecondRun {
  std::thread thread;
  std::atomic<bool> done{false};
  std::optional<manager::WaitResult> result;
};

class OtherRunTest : public EngineTest {
 protected:
  void SetUp() override { previous_clock_ = platform::set_clock(clock_); }
  void TearDown() override {
    platform::file_faults::set_hook({});
    platform::set_clock(previous_clock_);
    EngineTest::TearDown();
  }

  manager::WaitResult run() { return download(server_.url("/pkg.bin"), "pkg.bin", sha_); }

  std::string part_path() const {
    return manager::validate_request("http://x/", kSaveDir, "pkg.bin", sha_)->paths.part_path;
  }
  std::string final_path() const { return std::string(kSaveDir) + "\\pkg.bin"; }
  std::string metadata_path() const {
    return manager::validate_request("http://x/", kSaveDir, "pkg.bin", sha_)->paths.metadata_path;
  }
  // The requests for the file's bytes the server has seen (a probe asks for none).
  size_t body_requests() const {
    size_t count = 0;
    for (const HttpRequest& request : server_.requests()) count += request.method == "GET";
    return count;
  }
  // The committing run's removal of the sidecar, after its part file took the final name.
  bool sidecar_removal(Operation operation, std::string_view path) const {
    return operation == Operation::Delete && path == metadata_path() &&
           std::filesystem::exists(saved("pkg.bin"));
  }

  // The paths two runs ended with: the second ran to its end right before the first's first
  // `step`. A run that failed, or a first run never paused there, fails the test.
  struct EndedPaths {
    std::string first;
    std::string second;
  };
  EndedPaths second_run_before(const knt::test::CountedStep& step) {
    std::optional<manager::WaitResult> first;
    std::optional<manager::WaitResult> second;
    const bool paired = knt::test::run_with_second_at(
        1, step, [&] { first = run(); }, [&] { second = run(); });
    EXPECT_TRUE(paired) << "the first run never reached the step";
    return {.first = path_of(first), .second = path_of(second)};
  }
  static std::string path_of(const std::optional<manager::WaitResult>& result) {
    if (!result) {
      ADD_FAILURE() << "the run did not end";
      return {};
    }
    if (!*result) {
      ADD_FAILURE() << result->error().message;
      return {};
    }
    return **result;
  }

  // Starts the second run and returns once it ended or waits for the first.
  void start_second(SecondRun& second) {
    second.thread = std::thread([&] {
      second.result = run();
      second.done = true;
      clock_->notify();
    });
    EXPECT_TRUE(clock_->wait_until_waiting_or([&] { return second.done.load(); }))
        << "the second run neither ended nor waited";
  }

  // The first run, paused before its `pause_at`-th step below the download folder with the
  // second started there. False when the first ended before that step.
  bool run_pair(int pause_at, std::optional<manager::WaitResult>& first, SecondRun& second) {
    int seen = 0;
    std::atomic<bool> second_started{false};
    platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
      if (second_started || !counted(operation, path) || ++seen != pause_at) return 0;
      second_started = true;
      start_second(second);
      return 0;
    });
    first = run();
    platform::file_faults::set_hook({});
    if (second.thread.joinable()) second.thread.join();
    return second_started;
  }

  // The first run, paused right before its commit with the second started there; its commit
  // fails when `commit_fails` (the second's goes through).
  void pause_before_commit(bool commit_fails, std::optional<manager::WaitResult>& first,
                           SecondRun& second) {
    // The first commit is the holder's, made on its worker thread. A thread-local mark tells
    // that thread apart: the second run's worker may get the ended holder's thread id again.
    bool holder_seen = false;
    platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
      if (operation != Operation::Move || path != part_path()) return 0;
      if (!holder_seen) {
        holder_seen = true;
        on_holder_thread = true;
        start_second(second);
      }
      return commit_fails && on_holder_thread ? platform::win32::kAccessDenied : 0;
    });
    first = run();
    second.thread.join();
    platform::file_faults::set_hook({});
  }

  // The download's own file steps: creating the part file and locking it, renames, deletions.
  static bool counted(Operation operation, std::string_view path) {
    return (operation == Operation::Create || operation == Operation::Lock ||
            operation == Operation::Move || operation == Operation::Delete) &&
           platform::path::ascii_lower(path).starts_with("c:\\downloads\\");
  }

  const std::string content_ = make_content(256 * 1024, 7);
  const std::string sha_ = sha256_hex(content_);
  FaultHttpServer server_{[this](const HttpRequest& request, size_t) {
    return file_reply(request, {.content = content_, .etag = std::string("\"v1\"")});
  }};
  std::shared_ptr<HolderWatchClock> clock_ = std::make_shared<HolderWatchClock>();
  std::shared_ptr<platform::Clock> previous_clock_;
};

TEST_F(OtherRunTest, BothRunsEndWithTheFileWhereverTheFirstIsPaused) {
  const knt::test::HostTree clean{{"pkg.bin", content_}};
  int pauses = 0;
  for (int pause_at = 1; pause_at < 100; ++pause_at) {
    SCOPED_TRACE("the first run waits before its step " + std::to_string(pause_at));
    std::filesystem::remove_all(host(kSaveDir));
    std::optional<manager::WaitResult> first;
    SecondRun second;
    const bool paired = run_pair(pause_at, first, second);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(*first) << first->error().message;
    if (!paired) break;
    ++pauses;
    ASSERT_TRUE(second.result.has_value());
    EXPECT_TRUE(*second.result) << second.result->error().message;
    EXPECT_EQ(knt::test::tree_differences(knt::test::read_host_tree(host(kSaveDir)), clean),
              std::vector<std::string>{});
    if (HasFailure()) break;
  }
  // The part file, its sidecar written (created and renamed), the commit, the clean-up.
  EXPECT_GE(pauses, 5);
  // The second run met the first holding the part file at some of those pauses.
  EXPECT_GT(count_lines("download other_run_file_taken"), 0u);
  for (const std::string& line : stages_.lines()) {
    EXPECT_TRUE(line == "S\t0\t0" || line == "S\t0\t100" || line == "S\t1\t0" ||
                line.starts_with("S\t0\t"))
        << line;
  }
}

// The first run is paused after making the cache folder, right before opening its part file in
// it; the second downloads meanwhile and its commit removes the folder, then empty. The first
// makes it again and ends with the file.
TEST_F(OtherRunTest, ACacheFolderRemovedBeforeThePartFileIsOpenedInItIsMadeAgain) {
  second_run_before([&](Operation operation, std::string_view path) {
    return operation == Operation::Create && path == part_path();
  });
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(count_lines("download cache_directory_recreated"), 1u);
  EXPECT_EQ(read_host_file(saved("pkg.bin")), content_);
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
}

// The holder is paused right before its commit: the waiting run takes the file it committed and
// downloads nothing itself.
TEST_F(OtherRunTest, TheWaitingRunTakesTheFileTheHolderCommitted) {
  std::optional<manager::WaitResult> first;
  SecondRun second;
  pause_before_commit(/*commit_fails=*/false, first, second);
  ASSERT_TRUE(*first) << first->error().message;
  ASSERT_TRUE(second.result && *second.result) << second.result->error().message;
  EXPECT_EQ(**second.result, final_path());
  EXPECT_EQ(count_lines("download waiting_for_other_run"), 1u);
  EXPECT_EQ(count_lines("download other_run_file_taken"), 1u);
  EXPECT_EQ(read_host_file(saved("pkg.bin")), content_);
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
}

// The holder fails its commit after the second began to wait: the second downloads the file
// itself, as a first run would, and the part file the holder left serves it.
TEST_F(OtherRunTest, WhenTheHolderEndsWithoutTheFileTheWaitingRunDownloadsIt) {
  std::optional<manager::WaitResult> first;
  SecondRun second;
  pause_before_commit(/*commit_fails=*/true, first, second);
  ASSERT_FALSE(*first);
  ASSERT_TRUE(second.result && *second.result) << second.result->error().message;
  EXPECT_EQ(count_lines("download other_run_left_no_file"), 1u);
  EXPECT_EQ(read_host_file(saved("pkg.bin")), content_);
}

// A part file held by a writer of this test: the run waits as long as it is held, touches
// nothing meanwhile, and downloads once it is let go.
TEST_F(OtherRunTest, APartFileHeldByAnotherWriterIsWaitedForAndLeftAlone) {
  std::filesystem::create_directories(host(part_path()).parent_path());
  auto held = platform::open_part_file(part_path());
  ASSERT_TRUE(held);
  const std::string theirs = "theirs";
  ASSERT_TRUE(held->write_all(std::as_bytes(std::span(theirs))));
  std::string seen_while_held;
  clock_->set_on_wait([&] {
    if (clock_->holder_waits() < 3) return;
    seen_while_held = read_host_file(host(part_path()));
    held->close();
  });
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(seen_while_held, "theirs");  // neither emptied nor rewritten while held
  EXPECT_EQ(clock_->holder_waits(), 3);
  EXPECT_EQ(read_host_file(saved("pkg.bin")), content_);
}

// The first run is paused between the open of its part file and its lock; the second opens the
// same file, locks it, downloads and publishes it meanwhile. The first lets go of the file it
// opened (now the published package), and takes the package the second committed instead of
// writing into it or downloading it again.
TEST_F(OtherRunTest, ARunPausedBetweenTheOpenAndTheLockOfItsPartFileTakesWhatTheOtherPublished) {
  const EndedPaths ended = second_run_before([&](Operation operation, std::string_view path) {
    return operation == Operation::Lock && path == part_path();
  });
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(ended.first, final_path());
  EXPECT_EQ(count_lines("download other_run_file_taken"), 1u);
  EXPECT_EQ(count_lines("download resume_reset"), 0u);
  EXPECT_EQ(read_host_file(saved("pkg.bin")), content_);
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
}

// The holder is paused right before its commit while the second run looks at the part file and
// the sidecar the holder keeps, up to its own open of the part file; then the holder commits and
// ends, and the second goes on. What the second found before its lock is gone: it judges the part
// file it holds, and takes the committed file instead of starting the download over.
TEST_F(OtherRunTest, ARunThatLookedBeforeTheHolderPublishedTakesTheFileInsteadOfStartingOver) {
  std::mutex mutex;
  std::condition_variable changed;
  bool second_at_open = false;
  bool holder_done = false;
  bool holder_paused = false;
  SecondRun second;
  platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
    if (path != part_path()) return 0;
    std::unique_lock lock(mutex);
    if (operation == Operation::Move && !holder_paused) {
      holder_paused = true;
      second.thread = std::thread([&] { second.result = run(); });
      EXPECT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return second_at_open; }));
    } else if (operation == Operation::Create && holder_paused && !second_at_open) {
      second_at_open = true;
      changed.notify_all();
      EXPECT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return holder_done; }));
    }
    return 0;
  });
  auto first = run();
  {
    std::lock_guard lock(mutex);
    holder_done = true;
  }
  changed.notify_all();
  second.thread.join();
  platform::file_faults::set_hook({});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second.result && *second.result) << second.result->error().message;
  EXPECT_EQ(count_lines("download resume_reset"), 0u);
  EXPECT_EQ(count_lines("download other_run_file_taken"), 1u);
  EXPECT_EQ(read_host_file(saved("pkg.bin")), content_);
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
}

// The holder is paused between the two steps of its commit: its part file has the final name, its
// sidecar is still there. A run that starts meanwhile opens a new part file beside that sidecar;
// it takes the committed file as it would after the whole commit, and downloads nothing.
TEST_F(OtherRunTest, ARunThatMeetsTheCommitBetweenItsRenameAndItsSidecarRemovalTakesTheFile) {
  const EndedPaths ended = second_run_before([this](Operation operation, std::string_view path) {
    return sidecar_removal(operation, path);
  });
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(ended.second, final_path());
  EXPECT_EQ(count_lines("download resume_reset"), 0u);
  EXPECT_EQ(count_lines("download other_run_file_taken"), 1u);
  EXPECT_EQ(body_requests(), 1u);
  EXPECT_EQ(read_host_file(saved("pkg.bin")), content_);
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
}

// The child side of the kill test below: a download in its own process that ends as a kill
// would, right before its commit removes the sidecar. It runs only when that test starts this
// program with the two variables set.
TEST(CommitKilledChild, Run) {
  const char* url = std::getenv(kKilledChildUrl);
  const char* sha = std::getenv(kKilledChildSha);
  if (!url || !sha) GTEST_SKIP() << "run by OtherRunTest only";
  const std::string folder = "C:\\Downloads";
  const auto committed = platform::to_host(folder + "\\pkg.bin");
  ASSERT_TRUE(committed);
  platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
    if (operation == Operation::Delete && path.ends_with(".dat") &&
        std::filesystem::exists(*committed)) {
      ::_exit(kKilledChildExit);
    }
    return 0;
  });
  auto result = manager::download_and_wait(quick_config(), url, folder, "pkg.bin", sha);
  ASSERT_TRUE(result) << result.error().message;
}

// A run killed between the two steps of its commit leaves the committed file and its sidecar:
// the next run takes the file without downloading it again, and no sidecar is left behind. The
// killed run is a process of its own (this program started again), as a killed helper is.
TEST_F(OtherRunTest, ARunKilledBetweenItsRenameAndItsSidecarRemovalLosesNothing) {
  const std::string child = "C:\\Tools\\commit-killed-child.exe";
  place_this_program(child);
  auto killed = platform::process::start(
      {.command_line = "\"" + child + "\" --gtest_filter=CommitKilledChild.Run",
       .std_out = platform::process::Stdio::Null,
       .std_err = platform::process::Stdio::Null,
       .environment = {{kKilledChildUrl, server_.url("/pkg.bin")},
                       {kKilledChildSha, sha_},
                       {"ASAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(killed) << killed.error().message;
  auto ended = killed->wait(std::chrono::milliseconds(120000));
  ASSERT_TRUE(ended) << ended.error().message;
  ASSERT_EQ(*ended, static_cast<uint32_t>(kKilledChildExit));
  ASSERT_EQ(read_host_file(saved("pkg.bin")), content_);
  ASSERT_TRUE(std::filesystem::exists(host(metadata_path())));
  const size_t downloads = body_requests();
  auto next = run();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(*next, final_path());
  EXPECT_EQ(body_requests(), downloads);
  EXPECT_EQ(count_lines("download resume_reset"), 0u);
  EXPECT_EQ(read_host_file(saved("pkg.bin")), content_);
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
}

// A wait for a holder that stays says so when it starts, every 30 seconds while it lasts (what it
// waits for and since when), and when it ends.
TEST_F(OtherRunTest, AWaitForAHolderIsToldWhenItStartsEveryThirtySecondsAndWhenItEnds) {
  std::filesystem::create_directories(host(part_path()).parent_path());
  auto held = platform::open_part_file(part_path());
  ASSERT_TRUE(held);
  clock_->set_on_wait([&] {
    if (clock_->holder_waits() * manager::kHolderPoll >= std::chrono::seconds(65)) held->close();
  });
  clock_->count_holder_waits_as_slept();
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  const auto started = log_.messages_starting("download waiting_for_other_run ");
  ASSERT_EQ(started.size(), 1u);
  const size_t since_at = started[0].find(" since=");
  ASSERT_NE(since_at, std::string::npos) << started[0];
  const std::string since = started[0].substr(since_at);
  EXPECT_NE(since.find("Z"), std::string::npos) << started[0];
  const auto lasting = log_.messages_starting("download still_waiting_for_other_run ");
  ASSERT_EQ(lasting.size(), 2u);
  // Each look takes a moment of real time besides its pause, so the seconds are a lower bound.
  for (size_t i = 0; i < lasting.size(); ++i) {
    const std::string told =
        "part_path=" + part_path() + since + " waited_s=" + std::to_string(3 * (i + 1));
    EXPECT_NE(lasting[i].find(told), std::string::npos) << lasting[i];
  }
  const auto ended = log_.messages_starting("download other_run_ended ");
  ASSERT_EQ(ended.size(), 1u);
  const size_t waited = ended[0].find("waited_ms=");
  ASSERT_NE(waited, std::string::npos) << ended[0];
  EXPECT_GE(std::stoll(ended[0].substr(waited + 10)), 65000) << ended[0];
}

// Every round meets a new holder: after the last the call fails, saying that another run holds
// the download, and not with a file error.
TEST_F(OtherRunTest, ACallThatMeetsAHolderInEveryRoundSaysAnotherRunHoldsIt) {
  std::filesystem::create_directories(host(part_path()).parent_path());
  std::optional<platform::File> held;
  bool taking = false;  // the test's own open passes the hook too
  platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
    if (operation == Operation::Create && path == part_path() && !held && !taking) {
      taking = true;
      held.emplace(std::move(platform::open_part_file(part_path()).value()));
      taking = false;
    }
    return 0;
  });
  clock_->set_on_wait([&] { held.reset(); });
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "another run holds this download: " + part_path());
  EXPECT_EQ(result.error().kind, manager::DownloadWaitErrorKind::Failed);
  EXPECT_EQ(count_lines("download waiting_for_other_run"),
            static_cast<size_t>(manager::kMaxHolderRounds - 1));
}

// A run that takes the committed file from the cache the moment it is published can start it:
// the part file was closed before the commit.
TEST_F(OtherRunTest, TheCommittedFileIsNoLongerOpenForWritingWhenItAppears) {
  std::optional<platform::Result<platform::process::Child>> started;
  platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
    if (operation == Operation::Delete && path.ends_with(".dat") && !started &&
        std::filesystem::exists(saved("pkg.bin"))) {
      started = platform::process::start({.command_line = "\"" + final_path() + "\""});
    }
    return 0;
  });
  auto result = run();
  platform::file_faults::set_hook({});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(started.has_value());
  // Not a program, so it cannot run; but it is no longer refused as a file in use.
  ASSERT_FALSE(*started);
  EXPECT_EQ(started->code(), platform::win32::kBadExeFormat) << started->error().message;
}

}  // namespace
}  // namespace lumivane_lib::download::testing
