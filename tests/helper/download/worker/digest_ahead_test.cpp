// The running SHA-256 while a download is under way: the bytes written contiguously from offset
// 0 are hashed ahead, the verification only hashes the rest, and the result is that of a full
// re-read: the right digest, a 3102 mismatch, a pause and resume in the middle, a corrupted byte
// inside the already hashed bytes, and a rewrite below them after a retry.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "download/manager/manager.h"
#include "download/manager/manager_request.h"
#include "download/network/curl_build.h"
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
constexpr size_t kKiB = 1024;

size_t count_gets(const FaultHttpServer& server) {
  size_t count = 0;
  for (const HttpRequest& request : server.requests()) count += request.method == "GET";
  return count;
}

// Each transfer sends 256 KiB and then waits long enough for a periodic checkpoint (once a
// second) to write those bytes, so that the idle worker hashes them ahead before the rest
// arrives.
FaultReply stalled(FaultReply reply) {
  reply.stall_after = 256 * kKiB;
  reply.stall = std::chrono::milliseconds(1300);
  return reply;
}

// The hashed_bytes of the verification's "hashed ahead" line (the last one), or -1 without one.
int64_t hashed_ahead(const knt::test::LogCapture& log) {
  const auto lines = log.messages_starting("download verification_hashed_ahead");
  if (lines.empty()) return -1;
  const std::string& line = lines.back();
  const size_t at = line.find("hashed_bytes=");
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + 13));
}

// The position of the first message that starts with `prefix`, or npos.
size_t first_line(const knt::test::LogCapture& log, std::string_view prefix) {
  const auto messages = log.messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].starts_with(prefix)) return i;
  }
  return std::string::npos;
}

class DigestAheadTest : public EngineTest {
 protected:
  const std::string content_ = make_content(3 * kMiB + 17);
  const std::string sha_ = sha256_hex(content_);
};

TEST_F(DigestAheadTest, GivesTheDigestOfAFullReadForOneOrManySegments) {
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    return stalled(file_reply(request, {.content = content_}));
  });
  struct Case {
    const char* name;
    uint64_t segment_size;
    bool right_digest;
  };
  for (const Case& c : {Case{"one segment", 20 * kMiB, true}, Case{"one segment", 20 * kMiB, false},
                        Case{"four segments", kMiB, true}, Case{"four segments", kMiB, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.right_digest ? ", right digest" : ", wrong digest"));
    std::filesystem::remove_all(host(kSaveDir));
    const size_t verified_before = count_lines("download verification_hashed_ahead");
    const size_t invalidated_before = count_lines("download checksum_resume_invalidated");
    DownloadConfig config = quick_config();
    config.segment_size = c.segment_size;
    const std::string expected = c.right_digest ? sha_ : sha256_hex("something else");
    auto result = download(server.url("/pkg.bin"), "pkg.bin", expected, config);
    // One verification, which found bytes already hashed ahead.
    EXPECT_EQ(count_lines("download verification_hashed_ahead"), verified_before + 1);
    EXPECT_GT(hashed_ahead(log_), 0);
    if (c.right_digest) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content_);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, manager::DownloadWaitErrorKind::ChecksumMismatch);
      EXPECT_EQ(result.error().message, "SHA-256 does not match expected value");
      EXPECT_FALSE(std::filesystem::exists(saved("pkg.bin")));
      EXPECT_EQ(count_lines("download checksum_resume_invalidated"), invalidated_before + 1);
    }
  }
}

// Pauses a download once bytes were hashed ahead, optionally flips a byte among them in the part
// file while it is paused, and resumes.
class DigestAheadPauseTest : public DigestAheadTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(curl_build::initialize());
    auto started = DownloadManager::start(quick_config());
    ASSERT_TRUE(started);
    manager_ = std::move(started).value();
  }

  manager::WaitResult pause_and_resume(bool corrupt) {
    auto id = manager_->create_task(server_.url("/pkg.bin"), kSaveDir, "pkg.bin", sha_);
    EXPECT_TRUE(id);
    if (!id) {
      return common::Unexpected<manager::DownloadWaitError>{{"the task was not created"}};
    }
    task_id_ = *id;
    EXPECT_TRUE(manager_->start_task(*id));
    // Written bytes are published in the turn that wrote them; the transfers are stalled, so
    // that turn's poll finds nothing to read and hashes them ahead before the next turn applies
    // the Pause.
    wait_until(*id, [](const TaskSnapshot& s) { return s.downloaded_bytes > 0; });
    EXPECT_TRUE(manager_->send_command(*id, command::Pause{*id}));
    wait_until(*id, [](const TaskSnapshot& s) { return s.state == DownloadTaskState::Paused; });
    if (corrupt) {
      const std::string part =
          manager::validate_request("http://x/", kSaveDir, "pkg.bin", sha_)->paths.part_path;
      std::fstream file(host(part), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(1000);
      file.put(static_cast<char>(content_[1000] ^ 0x5a));
    }
    slow_ = false;
    EXPECT_TRUE(manager_->send_command(*id, command::Resume{*id}));
    return manager_->wait_for_task(*id);
  }

  void wait_until(const std::string& id, const std::function<bool(const TaskSnapshot&)>& done) {
    for (int i = 0; i < 3000; ++i) {
      auto snapshot = manager_->query_task(id);
      if (snapshot && done(*snapshot)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the task did not reach the expected state";
  }

  std::atomic<bool> slow_{true};
  FaultHttpServer server_{[this](const HttpRequest& request, size_t) {
    FaultReply reply = file_reply(request, {.content = content_, .etag = std::string("\"e\"")});
    return slow_ ? stalled(std::move(reply)) : reply;
  }};
  std::unique_ptr<DownloadManager> manager_;
  std::string task_id_;
};

TEST_F(DigestAheadPauseTest, APauseInTheMiddleStillGivesTheRightFile) {
  auto result = pause_and_resume(/*corrupt=*/false);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content_);
  // Hashing ahead had begun before the pause; the resumed task hashed again from byte 0.
  EXPECT_LT(first_line(log_, "download digest_ahead_started task_id=" + task_id_),
            first_line(log_, "download pause_completed task_id=" + task_id_));
  EXPECT_EQ(count_lines("download digest_ahead_started task_id=" + task_id_), 2u);
  EXPECT_EQ(count_lines("download resume_found task_id=" + task_id_), 1u);
}

TEST_F(DigestAheadPauseTest, AByteChangedInsideTheHashedBytesWhilePausedIsCaught) {
  auto result = pause_and_resume(/*corrupt=*/true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, manager::DownloadWaitErrorKind::ChecksumMismatch);
  EXPECT_LT(first_line(log_, "download digest_ahead_started task_id=" + task_id_),
            first_line(log_, "download pause_completed task_id=" + task_id_));
  EXPECT_FALSE(std::filesystem::exists(saved("pkg.bin")));
}

TEST_F(DigestAheadTest, BytesRewrittenBelowTheHashedOnesAfterARetryAreHashedAgain) {
  // Without ranges a retry fetches the file from byte 0. The first answer is right but breaks
  // off after its first megabyte; the second differs in byte 100, which the first answer's bytes
  // had already been hashed over. The file that lands holds the second answer's byte, so the
  // download must fail its check.
  std::string altered = content_;
  altered[100] = static_cast<char>(altered[100] ^ 0x01);
  std::atomic<int> gets{0};
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    const bool first = request.method == "GET" && gets++ == 0;
    FaultReply reply =
        file_reply(request, {.content = first ? content_ : altered, .ranges = false});
    if (!first) return reply;
    reply.cut_after = kMiB;
    return stalled(std::move(reply));
  });
  auto result = download(server.url("/pkg.bin"), "pkg.bin", sha_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, manager::DownloadWaitErrorKind::ChecksumMismatch);
  EXPECT_EQ(count_lines("download digest_ahead_stopped"), 1u);
  // Hashing ahead stayed off after the rewrite: the verification read the whole file.
  EXPECT_EQ(hashed_ahead(log_), 0);
  EXPECT_EQ(count_gets(server), 2u);
}

}  // namespace
}  // namespace lumivane_lib::download::testing
