// The manager and the worker's commands: pause and resume, cancel and stale commands, the busy
// target, shutdown with a running task, a wait whose worker is gone, and snapshot retirement.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "download/network/curl_build.h"
#include "download/manager/manager.h"
#include "download/manager/manager_request.h"
#include "download/metadata/metadata.h"
#include "helper/download/engine_fixture.h"
#include "support/fault_http_server.h"

namespace lumivane_lib::download::testing {
namespace {

using knt::test::FaultHttpServer;
using knt::test::FaultReply;
using knt::test::file_reply;
using knt::test::HttpRequest;
using manager::DownloadManager;

constexpr size_t kMiB = 1024 * 1024;

class WorkerCommandsTest : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(curl_build::initialize());
    auto started = DownloadManager::start(quick_config());
    ASSERT_TRUE(started);
    manager_ = std::move(started).value();
  }

  // Every transfer sends 256 KiB, then pauses for a while: the task stays Downloading.
  FaultReply slow(const HttpRequest& request) {
    // Each reply is built from content_ with a fixed ETag. slow_ is atomic because the test thread
    // flips it while the server thread reads it here. While it is set, every transfer stops 256
    // KiB in for 1500 ms, so the task is seen Downloading with progress above zero when a command
    // arrives.
    FaultReply reply = file_reply(request, {.content = content_, .etag = std::string("\"e\"")});
    if (slow_) {
      reply.stall_after = 256 * 1024;
      reply.stall = std::chrono::milliseconds(1500);
    }
    return reply;
  }

  // A failed create records the failure and returns an empty id, so the test goes on and fails on
  // later checks instead of crashing.
  std::string create() {
    auto id = manager_->create_task(server_.url("/pkg.bin"), kSaveDir, "pkg.bin", sha_);
    EXPECT_TRUE(id) << id.error().render();
    return id ? *id : std::string();
  }

  // Waits (bounded) until the task's snapshot satisfies `done`.
  TaskSnapshot wait_until(const std::string& id,
                          const std::function<bool(const TaskSnapshot&)>& done) {
    // This is bounded at 3000 polls of 5 ms, about 15 s. On timeout it returns a default snapshot
    // after recording the failure.
    for (int i = 0; i < 3000; ++i) {
      auto snapshot = manager_->query_task(id);
      if (snapshot && done(*snapshot)) return *snapshot;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the task did not reach the expected state";
    return {};
  }

  TaskSnapshot wait_for_state(const std::string& id, DownloadTaskState state) {
    return wait_until(id, [&](const TaskSnapshot& s) { return s.state == state; });
  }

  // Waiting for downloaded_bytes > 0 makes the following command land during a transfer rather
  // than before the first byte.
  void start_and_wait_for_progress(const std::string& id) {
    ASSERT_TRUE(manager_->start_task(id));
    wait_until(id, [](const TaskSnapshot& s) {
      return s.state == DownloadTaskState::Downloading && s.downloaded_bytes > 0;
    });
  }

  // The URL given here differs from the server's, so this relies on the sidecar path coming from
  // the save dir, name and hash alone.
  std::string metadata_path() const {
    return manager::validate_request("http://x/", kSaveDir, "pkg.bin", sha_)->paths.metadata_path;
  }

  // content_ is declared before sha_, which hashes it. server_ comes after both, so it is
  // destroyed first; manager_ is destroyed before server_.
  const std::string content_ = make_content(3 * kMiB);
  const std::string sha_ = sha256_hex(content_);
  std::atomic<bool> slow_{true};
  FaultHttpServer server_{[this](const HttpRequest& request, size_t) { return slow(request); }};
  std::unique_ptr<DownloadManager> manager_;
};

TEST_F(WorkerCommandsTest, PauseThenResumeContinuesFromThePausedProgress) {
  const std::string id = create();
  start_and_wait_for_progress(id);
  ASSERT_TRUE(manager_->send_command(id, command::Pause{id}));
  const TaskSnapshot paused = wait_for_state(id, DownloadTaskState::Paused);
  EXPECT_EQ(count_lines("download pause_completed task_id=" + id), 1u);
  auto sidecar = metadata::read_task_metadata(metadata_path());
  ASSERT_TRUE(sidecar);
  // The checkpoint written on pause holds exactly the bytes the Paused snapshot reports.
  EXPECT_EQ(committed_bytes(sidecar->segments), paused.downloaded_bytes);

  // This is cleared before the Resume so the resumed requests do not stall. The task must then
  // restart in resume mode from the sidecar.
  slow_ = false;
  ASSERT_TRUE(manager_->send_command(id, command::Resume{id}));
  auto result = manager_->wait_for_task(id);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content_);
  EXPECT_EQ(count_lines("download task_started task_id=" + id + " mode=resume"), 1u);
  EXPECT_EQ(count_lines("download resume_found task_id=" + id), 1u);
}

TEST_F(WorkerCommandsTest, CancelEndsTheTaskAndLaterCommandsAreStale) {
  const std::string id = create();
  start_and_wait_for_progress(id);
  ASSERT_TRUE(manager_->send_command(id, command::Cancel{id}));
  wait_for_state(id, DownloadTaskState::Canceled);
  // Commands sent to a Canceled task are still accepted by the channel. The worker logs the Pause
  // and Cancel as stale, and task_started stays at one, so the Start does not restart the task.
  ASSERT_TRUE(manager_->send_command(id, command::Pause{id}));
  ASSERT_TRUE(manager_->send_command(id, command::Cancel{id}));
  ASSERT_TRUE(manager_->send_command(id, command::Start{id}));
  auto result = manager_->wait_for_task(id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "download task was canceled");
  manager_->shutdown();  // the worker has applied every command once it acknowledges
  EXPECT_EQ(count_lines("download cancel_completed task_id=" + id), 1u);
  EXPECT_EQ(count_lines("download stale_pause_ignored task_id=" + id), 1u);
  EXPECT_EQ(count_lines("download stale_cancel_ignored task_id=" + id), 1u);
  EXPECT_EQ(count_lines("download task_started task_id=" + id), 1u);
  EXPECT_FALSE(std::filesystem::exists(saved("pkg.bin")));
}

TEST_F(WorkerCommandsTest, ALiveTaskKeepsItsTargetBusyAndStartIsRefusedOnce) {
  const std::string id = create();
  start_and_wait_for_progress(id);
  auto again = manager_->start_task(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().render(),
            "code=1102 INVALID_STATE message=operation is not valid while task state is "
            "Downloading");
  // The test expects this spelling of the save dir to name the same target as kSaveDir, so the
  // live task makes the create fail with TargetBusy. Once the task is Canceled, the target is free
  // again.
  auto busy = manager_->create_task(server_.url("/pkg.bin"), "C:\\Downloads\\.", "pkg.bin", sha_);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, ErrorCode::TargetBusy);
  ASSERT_TRUE(manager_->send_command(id, command::Cancel{id}));
  wait_for_state(id, DownloadTaskState::Canceled);
  EXPECT_TRUE(manager_->create_task(server_.url("/pkg.bin"), kSaveDir, "pkg.bin", sha_));
}

TEST_F(WorkerCommandsTest, ShutdownLeavesARunningTaskPausedAndAWaitFailsInsteadOfHanging) {
  const std::string id = create();
  start_and_wait_for_progress(id);
  // Shutdown checkpoints the running task as Paused and stops the worker. After that, the wait
  // fails with WORKER_UNAVAILABLE instead of blocking, and a send fails on the closed channel.
  manager_->shutdown();
  auto snapshot = manager_->query_task(id);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->state, DownloadTaskState::Paused);
  EXPECT_TRUE(metadata::read_task_metadata(metadata_path()));
  EXPECT_TRUE(manager_->worker_gone());
  auto waited = manager_->wait_for_task(id);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message,
            "query task: code=4002 WORKER_UNAVAILABLE message=download worker is unavailable: "
            "the worker stopped before the task ended");
  auto sent = manager_->send_command(id, command::Resume{id});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "download worker is unavailable: sending on a closed channel");
}

TEST_F(WorkerCommandsTest, OnlyTheNewest128TerminalSnapshotsAreKept) {
  // 130 Completed snapshots are injected straight into the map. Retirement keeps 128, so the two
  // oldest ids, dl-1-100 and dl-1-101, go and dl-1-102 stays. Every id has three digits after the
  // prefix, so text order and number order agree.
  manager_->snapshots().with_write([](auto& entries) {
    for (int i = 0; i < 130; ++i) {
      TaskSnapshot snapshot;
      snapshot.task_id = "dl-1-" + std::to_string(100 + i);
      snapshot.state = DownloadTaskState::Completed;
      entries[snapshot.task_id] = snapshot;
    }
  });
  manager_->retire_terminal_snapshots();
  EXPECT_FALSE(manager_->query_task("dl-1-100"));
  EXPECT_FALSE(manager_->query_task("dl-1-101"));
  EXPECT_TRUE(manager_->query_task("dl-1-102"));
  EXPECT_EQ(count_lines("download terminal_snapshot_retired"), 2u);
}

TEST_F(WorkerCommandsTest, APoisonedSnapshotMapFailsEveryQuery) {
  const std::string id = create();
  // After poisoning, every query fails with INTERNAL_ERROR, even for an id that exists.
  manager_->snapshots().poison();
  auto query = manager_->query_task(id);
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error().render(),
            "code=4003 INTERNAL_ERROR message=download manager state lock was poisoned");
}

}  // namespace
}  // namespace lumivane_lib::download::testing
