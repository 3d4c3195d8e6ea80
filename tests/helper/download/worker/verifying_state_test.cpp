// Commands while a task is Verifying: the verification hashes one slice per loop turn, and the
// commands are applied between turns by the normal command path. The task resumes a sidecar whose
// segments are all complete over a 1 GiB sparse part file, so it goes from its probe straight into
// a verification that takes long enough for a command to arrive during it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "download/manager/manager.h"
#include "download/manager/manager_request.h"
#include "download/metadata/metadata.h"
#include "download/network/curl_build.h"
#include "download/worker/resume_plan.h"
#include "helper/download/engine_fixture.h"
#include "support/fault_http_server.h"

namespace lumivane_lib::download::testing {
namespace {

using knt::test::FaultHttpServer;
using knt::test::FaultReply;
using knt::test::HttpRequest;
using knt::test::reply_head;
using manager::DownloadManager;

constexpr uint64_t kTotal = 1024ull * 1024 * 1024;
const std::string kExpected(64, 'a');  // never reached: every case stops the verification first

class VerifyingStateTest : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(curl_build::initialize());
    auto started = DownloadManager::start(quick_config());
    ASSERT_TRUE(started);
    manager_ = std::move(started).value();
    write_complete_download();
  }

  // A sparse part file of the full size and a sidecar that says every segment is complete.
  void write_complete_download() {
    const TaskPaths paths = manager::validate_request(url(), kSaveDir, "big.bin", kExpected)->paths;
    const auto part = host(paths.part_path);
    std::filesystem::create_directories(part.parent_path());
    { std::ofstream(part, std::ios::binary); }
    std::filesystem::resize_file(part, kTotal);
    const DownloadConfig config = quick_config();
    worker::TaskFacts facts{.url = url(),
                            .final_url = url(),
                            .total = kTotal,
                            .etag = std::string("\"e\""),
                            .last_modified = std::nullopt,
                            .expected_sha256 = kExpected,
                            .range_supported = true};
    auto segments =
        worker::plan_segments(kTotal, true, config.segment_size, config.max_segments);
    for (SegmentMetadata& segment : segments) segment.committed_end = segment.end_exclusive;
    const TaskMetadata metadata = worker::build_task_metadata(facts, std::move(segments));
    ASSERT_TRUE(metadata::write_checkpoint({.task_id = "setup",
                                            .metadata = &metadata,
                                            .metadata_path = paths.metadata_path,
                                            .part_path = paths.part_path}));
    metadata_path_ = paths.metadata_path;
  }

  std::string url() const { return server_.url("/big.bin"); }

  // Starts the task and waits (bounded) until its snapshot shows Verifying.
  std::string start_and_wait_for_verifying() {
    auto id = manager_->create_task(url(), kSaveDir, "big.bin", kExpected);
    EXPECT_TRUE(id);
    if (!id) return {};
    EXPECT_TRUE(manager_->start_task(*id));
    wait_until(*id, [](const TaskSnapshot& s) { return s.state == DownloadTaskState::Verifying; });
    return *id;
  }

  void wait_until(const std::string& id, const std::function<bool(const TaskSnapshot&)>& done) {
    for (int i = 0; i < 10000; ++i) {
      auto snapshot = manager_->query_task(id);
      if (snapshot && done(*snapshot)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the task did not reach the expected state";
  }

  FaultHttpServer server_{[](const HttpRequest&, size_t) {
    return FaultReply{.head = reply_head(200, "OK",
                                         {{"Content-Length", std::to_string(kTotal)},
                                          {"Accept-Ranges", "bytes"},
                                          {"ETag", "\"e\""}})};
  }};
  std::unique_ptr<DownloadManager> manager_;
  std::string metadata_path_;
};

TEST_F(VerifyingStateTest, APauseIsRefusedAndACancelEndsTheVerificationBeforeTheNextSlice) {
  const std::string id = start_and_wait_for_verifying();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(manager_->send_command(id, command::Pause{id}));
  ASSERT_TRUE(manager_->send_command(id, command::Cancel{id}));
  wait_until(id, [](const TaskSnapshot& s) { return s.state == DownloadTaskState::Canceled; });
  manager_->shutdown();  // every command was applied once the worker acknowledges
  EXPECT_EQ(count_lines("download resume_found task_id=" + id), 1u);
  EXPECT_EQ(count_lines("download verification_started task_id=" + id), 1u);
  EXPECT_EQ(count_lines("download stale_pause_ignored task_id=" + id), 1u);
  EXPECT_EQ(count_lines("download cancel_completed task_id=" + id), 1u);
  EXPECT_EQ(count_lines("download verification_interrupted task_id=" + id), 1u);
  EXPECT_EQ(count_lines("download verification_completed"), 0u);
  EXPECT_FALSE(std::filesystem::exists(saved("big.bin")));
  // The Cancel's checkpoint kept the sidecar; the part file stays for a later call.
  EXPECT_TRUE(metadata::read_task_metadata(metadata_path_));
}

TEST_F(VerifyingStateTest, AShutdownEndsTheVerificationAndLeavesTheTaskPaused) {
  const std::string id = start_and_wait_for_verifying();
  ASSERT_FALSE(id.empty());
  manager_->shutdown();
  auto snapshot = manager_->query_task(id);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->state, DownloadTaskState::Paused);
  EXPECT_EQ(count_lines("download verification_interrupted task_id=" + id), 1u);
  EXPECT_EQ(count_lines("download verification_completed"), 0u);
  EXPECT_FALSE(std::filesystem::exists(saved("big.bin")));
  EXPECT_TRUE(metadata::read_task_metadata(metadata_path_));
}

}  // namespace
}  // namespace lumivane_lib::download::testing
