// Body bytes reach the part file in large writes: a segment's bytes are gathered and written when
// the buffer is full, at the segment's end, and before a pause or any checkpoint, so the number
// of writes per segment is bounded by its size over the buffer's, not by libcurl's 16 KiB
// hand-overs. Bytes still gathered are never on record: a pause writes them first, and a sidecar
// copied while bytes were gathered (the disk as a crash leaves it) resumes to the right file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "download/manager/manager.h"
#include "download/manager/manager_request.h"
#include "download/network/curl_build.h"
#include "download/worker/part_write_observer.h"
#include "download/worker/segment_write_buffer.h"
#include "helper/download/engine_fixture.h"
#include "support/fault_http_server.h"

namespace lumivane_lib::download::testing {
namespace {

using knt::test::FaultHttpServer;
using knt::test::FaultReply;
using knt::test::file_reply;
using knt::test::HttpRequest;
using manager::DownloadManager;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// The worker's writes into one part file while it lives: offset and length of each.
class WriteLog {
 public:
  explicit WriteLog(std::string part_path) : part_path_(std::move(part_path)) {
    worker::part_writes::set_observer(
        [this](std::string_view path, uint64_t offset, uint64_t length) {
          if (path != part_path_) return;
          std::lock_guard lock(mutex_);
          writes_.emplace_back(offset, length);
        });
  }
  ~WriteLog() { worker::part_writes::set_observer(nullptr); }
  std::vector<std::pair<uint64_t, uint64_t>> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::string part_path_;
  mutable std::mutex mutex_;
  std::vector<std::pair<uint64_t, uint64_t>> writes_;
};

// The committed bytes a "download <event> task_id=..." line reports, or -1 without one.
int64_t committed_in(const knt::test::LogCapture& log, const std::string& prefix) {
  const auto lines = log.messages_starting(prefix);
  if (lines.empty()) return -1;
  const size_t at = lines.back().find("committed_bytes=");
  return at == std::string::npos ? -1 : std::stoll(lines.back().substr(at + 16));
}

// The first offset each GET asked for (0 without a Range header), in order.
std::vector<uint64_t> get_starts(const FaultHttpServer& server) {
  std::vector<uint64_t> starts;
  for (const HttpRequest& request : server.requests()) {
    if (request.method != "GET") continue;
    auto range = knt::test::requested_range(request);
    starts.push_back(range ? range->first : 0);
  }
  return starts;
}

class SegmentWritesTest : public EngineTest {
 protected:
  const std::string content_ = make_content(8 * kMiB + 17);
  const std::string sha_ = sha256_hex(content_);
  const TaskPaths paths_ =
      manager::validate_request("http://x/", kSaveDir, "pkg.bin", sha_)->paths;
};

TEST_F(SegmentWritesTest, EachSegmentTakesAFewLargeWrites) {
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    return file_reply(request, {.content = content_});
  });
  struct Case {
    const char* name;
    uint64_t segment_size;
    size_t segments;
  };
  for (const Case& c : {Case{"one segment", 20 * kMiB, 1}, Case{"four segments", 2 * kMiB, 4},
                        Case{"eight segments", kMiB, 8}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(host(kSaveDir));
    DownloadConfig config = quick_config();
    config.segment_size = c.segment_size;
    WriteLog writes(paths_.part_path);
    auto result = download(server.url("/pkg.bin"), "pkg.bin", sha_, config);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content_);
    // Every byte written once, in writes that each stay inside one segment.
    // The plan splits the file evenly: segment i is [total * i / n, total * (i + 1) / n).
    const uint64_t total = content_.size();
    const auto start_of = [&](uint64_t i) { return total * i / c.segments; };
    std::vector<size_t> per_segment(c.segments, 0);
    uint64_t written = 0;
    for (const auto& [offset, length] : writes.writes()) {
      uint64_t segment = 0;
      while (segment + 1 < c.segments && offset >= start_of(segment + 1)) ++segment;
      EXPECT_LE(offset + length, start_of(segment + 1));
      ++per_segment[segment];
      written += length;
    }
    EXPECT_EQ(written, content_.size());
    // Per segment: its full buffers and a part-filled one at its end, plus one at each
    // checkpoint while it runs (one when any segment ends, one a second; a few seconds allowed).
    // libcurl's 16 KiB hand-overs alone would be 64 writes per MiB.
    for (size_t segment = 0; segment < c.segments; ++segment) {
      SCOPED_TRACE("segment " + std::to_string(segment));
      const uint64_t length = start_of(segment + 1) - start_of(segment);
      const size_t bound = length / worker::kSegmentWriteBytes + 1 + c.segments + 4;
      EXPECT_LE(per_segment[segment], bound);
    }
  }
}

// A transfer that sends 256 KiB and then waits keeps those bytes gathered (the buffer is
// larger) until something makes the worker write them.
class GatheredBytesTest : public SegmentWritesTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(curl_build::initialize());
    start_manager();
  }

  void start_manager() {
    auto started = DownloadManager::start(quick_config());
    ASSERT_TRUE(started);
    manager_ = std::move(started).value();
  }

  std::string start_task() {
    auto id = manager_->create_task(server_.url("/pkg.bin"), kSaveDir, "pkg.bin", sha_);
    EXPECT_TRUE(id);
    if (!id) return {};
    EXPECT_TRUE(manager_->start_task(*id));
    return *id;
  }

  bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the download did not get there";
    return false;
  }

  bool wait_for(const std::string& id, const std::function<bool(const TaskSnapshot&)>& done) {
    return wait_until([&] {
      auto snapshot = manager_->query_task(id);
      return snapshot && done(*snapshot);
    });
  }

  // The part file's bytes [0, length) are the content's.
  bool part_holds_prefix(uint64_t length) const {
    const std::string part = read_host_file(host(paths_.part_path));
    return part.size() >= length && part.compare(0, length, content_, 0, length) == 0;
  }

  std::atomic<bool> slow_{true};
  FaultHttpServer server_{[this](const HttpRequest& request, size_t) {
    FaultReply reply = file_reply(request, {.content = content_, .etag = std::string("\"e\"")});
    if (!slow_) return reply;
    reply.stall_after = 256 * kKiB;
    reply.stall = std::chrono::milliseconds(2500);
    return reply;
  }};
  std::unique_ptr<DownloadManager> manager_;
};

TEST_F(GatheredBytesTest, APauseWritesTheGatheredBytesAndTheResumeStartsAfterThem) {
  const std::string id = start_task();
  // The bytes before the stall are sent; a little later the worker holds them, well before its
  // first periodic checkpoint (a second after it started) would write them.
  ASSERT_TRUE(wait_until([&] { return server_.body_bytes_sent() >= 256 * kKiB; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(manager_->send_command(id, command::Pause{id}));
  ASSERT_TRUE(wait_for(id, [](const TaskSnapshot& s) { return s.state == DownloadTaskState::Paused; }));

  const int64_t committed = committed_in(log_, "download pause_completed task_id=" + id);
  EXPECT_EQ(committed, static_cast<int64_t>(256 * kKiB));
  EXPECT_TRUE(part_holds_prefix(256 * kKiB));
  EXPECT_EQ(manager_->query_task(id)->downloaded_bytes, 256 * kKiB);

  slow_ = false;
  ASSERT_TRUE(manager_->send_command(id, command::Resume{id}));
  auto result = manager_->wait_for_task(id);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content_);
  EXPECT_EQ(committed_in(log_, "download resume_found task_id=" + id), committed);
  const std::vector<uint64_t> starts = get_starts(server_);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1], 256 * kKiB);
}

TEST_F(GatheredBytesTest, ASidecarTakenWhileBytesAreGatheredResumesToTheRightFile) {
  const std::string id = start_task();
  // The periodic checkpoint during the stall writes the gathered bytes, then the sidecar; the
  // snapshot shows them after both.
  ASSERT_TRUE(wait_for(id, [](const TaskSnapshot& s) { return s.downloaded_bytes > 0; }));
  EXPECT_EQ(manager_->query_task(id)->downloaded_bytes, 256 * kKiB);
  // The disk as a crash at this moment would leave it.
  const std::filesystem::path kept = machine_.root() / "kept";
  std::filesystem::create_directories(kept);
  for (const std::string* path : {&paths_.part_path, &paths_.metadata_path}) {
    std::filesystem::copy_file(host(*path), kept / host(*path).filename());
  }
  manager_->shutdown();
  manager_.reset();
  std::filesystem::remove_all(host(kSaveDir));
  std::filesystem::create_directories(host(paths_.cache_dir));
  for (const std::string* path : {&paths_.part_path, &paths_.metadata_path}) {
    std::filesystem::copy_file(kept / host(*path).filename(), host(*path));
  }
  EXPECT_TRUE(part_holds_prefix(256 * kKiB));

  slow_ = false;
  auto result = download(server_.url("/pkg.bin"), "pkg.bin", sha_);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content_);
  EXPECT_EQ(committed_in(log_, "download resume_found task_id="),
            static_cast<int64_t>(256 * kKiB));
  const std::vector<uint64_t> starts = get_starts(server_);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1], 256 * kKiB);
}

}  // namespace
}  // namespace lumivane_lib::download::testing
