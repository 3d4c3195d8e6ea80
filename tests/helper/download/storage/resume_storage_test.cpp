// Whole downloads around the part file: resuming an earlier call's progress (and refusing to
// trust a sidecar whose part file is gone), the checksum mismatch, a target that cannot be
// replaced, and a full disk. (A second writer of the part file: manager/other_run_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <span>
#include <thread>

#include "download/manager/manager_request.h"
#include "download/metadata/metadata.h"
#include "helper/download/engine_fixture.h"
#include "platform/file.h"
#include "support/fault_http_server.h"

namespace lumivane_lib::download::testing {
namespace {

using knt::test::FaultHttpServer;
using knt::test::FaultReply;
using knt::test::file_reply;
using knt::test::HttpRequest;
using knt::test::reply_head;
using knt::test::requested_range;

constexpr size_t kMiB = 1024 * 1024;

DownloadConfig two_segments() {
  DownloadConfig config = quick_config();
  config.segment_size = 2 * kMiB;
  return config;
}

class ResumeStorageTest : public EngineTest {
 protected:
  explicit ResumeStorageTest(const nlohmann::json& settings = nlohmann::json::object())
      : EngineTest(settings) {}

  // Serves the file; while `broken_` is set the second segment's requests get a 404 (which is
  // not retried), so a first call fails with the first segment on disk.
  FaultReply serve(const HttpRequest& request) {
    auto range = requested_range(request);
    if (broken_ && range && range->first >= 2 * kMiB) {
      // Give the first segment time to arrive, so the failed call leaves progress behind.
      for (int i = 0; i < 500 && server_.body_bytes_sent() < 2 * kMiB; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return FaultReply{.head = reply_head(404, "Not Found", {{"Content-Length", "0"}})};
    }
    return file_reply(request, {.content = content_, .etag = std::string("\"v1\"")});
  }

  std::string part_windows_path() const {
    auto request = manager::validate_request("http://x/", kSaveDir, "pkg.bin", sha_);
    return request->paths.part_path;
  }

  const std::string content_ = make_content(4 * kMiB);
  const std::string sha_ = sha256_hex(content_);
  std::atomic<bool> broken_{true};
  FaultHttpServer server_{[this](const HttpRequest& request, size_t) { return serve(request); }};
};

TEST_F(ResumeStorageTest, ALaterCallResumesTheProgressOfAFailedOne) {
  auto first = download(server_.url("/pkg.bin"), "pkg.bin", sha_, two_segments());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "HTTP status 404");
  EXPECT_EQ(cache_files().size(), 2u);  // the part file and its sidecar stay for a resume
  const size_t requests_before = server_.requests().size();
  auto request = manager::validate_request("http://x/", kSaveDir, "pkg.bin", sha_);
  auto sidecar = metadata::read_task_metadata(request->paths.metadata_path);
  ASSERT_TRUE(sidecar);
  std::set<uint64_t> resume_points;
  for (const SegmentMetadata& segment : sidecar->segments) {
    if (segment.committed_end < segment.end_exclusive) resume_points.insert(segment.committed_end);
  }
  const uint64_t committed = committed_bytes(sidecar->segments);
  ASSERT_GT(committed, 0u);

  broken_ = false;
  auto second = download(server_.url("/pkg.bin"), "pkg.bin", sha_, two_segments());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content_);
  const auto found = log_.messages_starting("download resume_found");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("committed_bytes=" + std::to_string(committed) + " "), std::string::npos)
      << found[0];
  // The second call asked only for what the sidecar did not hold.
  const auto requests = server_.requests();
  std::set<uint64_t> asked;
  for (size_t i = requests_before; i < requests.size(); ++i) {
    if (auto range = requested_range(requests[i])) asked.insert(range->first);
  }
  EXPECT_EQ(asked, resume_points);
}

TEST_F(ResumeStorageTest, ASidecarWhosePartFileIsGoneOrShortIsNotTrusted) {
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "part file removed" : "part file truncated");
    broken_ = true;
    ASSERT_FALSE(download(server_.url("/pkg.bin"), "pkg.bin", sha_, two_segments()));
    const auto part = host(part_windows_path());
    if (remove) {
      std::filesystem::remove(part);
    } else {
      std::filesystem::resize_file(part, kMiB);
    }
    broken_ = false;
    auto again = download(server_.url("/pkg.bin"), "pkg.bin", sha_, two_segments());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content_);
    const auto resets = log_.messages_starting("download resume_reset");
    ASSERT_FALSE(resets.empty());
    EXPECT_NE(resets.back().find("reason=metadata missing, invalid, or remote validator changed"),
              std::string::npos);
    std::filesystem::remove(saved("pkg.bin"));
  }
  EXPECT_EQ(count_lines("download resume_found"), 0u);
}

TEST_F(ResumeStorageTest, AChecksumMismatchReportsItsKindAndDropsTheSidecar) {
  broken_ = false;
  const std::string wrong(64, 'A');
  auto result = download(server_.url("/pkg.bin"), "pkg.bin", wrong, two_segments());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, manager::DownloadWaitErrorKind::ChecksumMismatch);
  EXPECT_EQ(result.error().message, "SHA-256 does not match expected value");
  EXPECT_FALSE(std::filesystem::exists(saved("pkg.bin")));
  EXPECT_EQ(count_lines("download checksum_resume_invalidated"), 1u);
  // Only the part file is left; with no sidecar the next call starts over.
  const auto files = cache_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].ends_with(".part"));
}

TEST_F(ResumeStorageTest, ATargetThatCannotBeReplacedGetsANumberedNameThatIsReturned) {
  broken_ = false;
  std::filesystem::create_directories(saved("pkg.bin").parent_path());
  std::ofstream(saved("pkg.bin")) << "old";
  // Held the way another writer holds a file, so it cannot be replaced.
  auto held = platform::open_part_file(std::string(kSaveDir) + "\\pkg.bin");
  ASSERT_TRUE(held);
  auto result = download(server_.url("/pkg.bin"), "pkg.bin", sha_, two_segments());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, std::string(kSaveDir) + "\\pkg (1).bin");
  EXPECT_TRUE(read_host_file(saved("pkg (1).bin")) == content_);
  EXPECT_EQ(read_host_file(saved("pkg.bin")), "old");
}

class FullDiskTest : public ResumeStorageTest {
 protected:
  FullDiskTest()
      : ResumeStorageTest(
            {{"volumes", nlohmann::json::array({{{"letter", "C"}, {"free_bytes", 1000}}})}}) {}
};

TEST_F(FullDiskTest, TooLittleFreeSpaceFailsWith3005AndLeavesNothingUnderTheFinalName) {
  broken_ = false;
  auto result = download(server_.url("/pkg.bin"), "pkg.bin", sha_, two_segments());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "available=1000, required=4194304");
  const auto failures = log_.messages_starting("download failure task_id=");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("stage=prepare code=3005 DISK_FULL"), std::string::npos);
  EXPECT_NE(failures[0].find("file_operation=Some(\"disk_space\")"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(saved("pkg.bin")));
  for (const HttpRequest& request : server_.requests()) EXPECT_NE(request.method, "GET");
}

// The part file that the failed run created is removed again; the cache folder holds nothing.
TEST_F(FullDiskTest, TooLittleFreeSpaceLeavesNoEmptyPartFileBehind) {
  broken_ = false;
  auto result = download(server_.url("/pkg.bin"), "pkg.bin", sha_, two_segments());
  ASSERT_FALSE(result);
  const std::filesystem::path cache = saved(".download-cache");
  std::vector<std::string> left;
  if (std::filesystem::exists(cache)) {
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
      left.push_back(entry.path().filename().string());
    }
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace lumivane_lib::download::testing
