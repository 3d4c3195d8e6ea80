// Whole downloads against a server that misbehaves: dropped connections, ignored or rejected
// ranges, changed validators, rate limits, header floods, stalls and short bodies. Each test
// checks the file that lands and the engine's account of what happened.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "helper/download/engine_fixture.h"
#include "support/fault_http_server.h"

namespace lumivane_lib::download::testing {
namespace {

using knt::test::FaultHttpServer;
using knt::test::FaultReply;
using knt::test::file_reply;
using knt::test::HttpRequest;
using knt::test::reply_head;
using knt::test::requested_range;
using knt::test::ServedFile;

constexpr size_t kMiB = 1024 * 1024;

// With 1 MiB segments, the 4 MiB + 123-byte content splits into four segments.
DownloadConfig small_segments() {
  DownloadConfig config = quick_config();
  config.segment_size = kMiB;
  return config;
}

// Only GETs are counted, so the HEAD probe never adds to either count.
size_t count_gets(const FaultHttpServer& server, bool with_range) {
  size_t count = 0;
  for (const HttpRequest& request : server.requests()) {
    if (request.method == "GET" && request.header("Range").has_value() == with_range) ++count;
  }
  return count;
}

class TransferFaultsTest : public EngineTest {
 protected:
  const std::string content_ = make_content(4 * kMiB + 123);
  const std::string sha_ = sha256_hex(content_);

  // The result must be the save directory joined with a backslash and the name, with bytes equal
  // to content_. The ASSERT only leaves this helper, so callers still run their own checks
  // afterwards.
  void expect_saved(const manager::WaitResult& result, const std::string& name = "pkg.bin") {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, std::string(kSaveDir) + "\\" + name);
    EXPECT_TRUE(read_host_file(saved(name)) == content_) << "the saved bytes differ";
  }
};

TEST_F(TransferFaultsTest, DownloadsASplitFileWithStageLinesAndCleansUp) {
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    return file_reply(request, {.content = content_, .etag = std::string("\"v1\"")});
  });
  expect_saved(download(server.url("/pkg.bin"), "pkg.bin", sha_, small_segments()));
  // Each ranged GET must carry If-Range with the ETag from the HEAD probe.
  EXPECT_EQ(count_gets(server, true), 4u);  // four segments of about 1 MiB
  EXPECT_EQ(server.requests().front().method, "HEAD");
  for (const HttpRequest& request : server.requests()) {
    if (request.method == "GET") {
      EXPECT_EQ(request.header("If-Range"), "\"v1\"");
    }
  }
  // The stage lines are tab-separated; they must begin at "S 0 0", end at "S 0 100", and contain
  // "S 1 0" exactly once.
  const auto lines = stages_.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "S\t0\t0");
  EXPECT_EQ(lines.back(), "S\t0\t100");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "S\t1\t0"), 1);
  // On success the cache directory is removed and completion is logged once.
  EXPECT_FALSE(std::filesystem::exists(cache_dir()));
  EXPECT_EQ(count_lines("download completed task_id="), 1u);
}

// A 405 to HEAD is logged once with its status, and the next request is the one-byte Range probe.
TEST_F(TransferFaultsTest, AHeadRefusedWith405FallsBackToARangeProbe) {
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    if (request.method == "HEAD") return FaultReply{.head = reply_head(405, "Not Allowed", {})};
    return file_reply(request, {.content = content_});
  });
  expect_saved(download(server.url("/pkg.bin"), "pkg.bin", sha_));
  ASSERT_EQ(count_lines("download probe_head_fallback_to_range"), 1u);
  EXPECT_NE(
      log_.messages_starting("download probe_head_fallback_to_range")[0].find("http_status=405"),
      std::string::npos);
  EXPECT_EQ(server.requests()[1].header("Range"), "bytes=0-0");
}

// The server refuses ranges and cuts the first GET halfway, so the retry must be another plain GET
// from byte zero, with no Range header ever sent.
TEST_F(TransferFaultsTest, WithoutRangeSupportARetryFetchesTheWholeFileFromByteZero) {
  std::atomic<int> gets{0};
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    FaultReply reply = file_reply(request, {.content = content_, .ranges = false});
    if (request.method == "GET" && gets++ == 0) reply.cut_after = content_.size() / 2;
    return reply;
  });
  expect_saved(download(server.url("/pkg.bin"), "pkg.bin", sha_));
  EXPECT_EQ(count_gets(server, false), 2u);
  EXPECT_EQ(count_gets(server, true), 0u);
  EXPECT_EQ(count_lines("download retry_scheduled"), 1u);
}

TEST_F(TransferFaultsTest, ConnectionsDroppedMidBodyAreResumedWhereTheyStopped) {
  // The first request at each of the four planned starts is cut after 300 KiB, ended either by a
  // FIN or by a reset.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "FIN");
    // The planned starts of the four segments; the first request of each is cut.
    std::set<uint64_t> starts;
    for (uint64_t i = 0; i < 4; ++i) starts.insert(content_.size() * i / 4);
    std::mutex mutex;
    std::set<uint64_t> cut_segments;
    FaultHttpServer server([&](const HttpRequest& request, size_t) {
      FaultReply reply = file_reply(request, {.content = content_});
      auto range = requested_range(request);
      // Segments request concurrently, so the set is guarded; insert().second is true only on the
      // first request at a given start.
      std::lock_guard lock(mutex);
      if (range && starts.contains(range->first) && cut_segments.insert(range->first).second) {
        reply.cut_after = 300 * 1024;
        reply.reset = reset;
      }
      return reply;
    });
    const std::string name = reset ? "reset.bin" : "fin.bin";
    expect_saved(download(server.url("/pkg.bin"), name, sha_, small_segments()), name);
    // At least eight ranged GETs are expected: four cut requests and at least four follow-ups.
    EXPECT_GE(count_gets(server, true), 8u);
    // After a FIN the received bytes are kept, so exactly four requests start at offsets outside
    // the plan; the reset case only checks the counts.
    if (!reset) {
      // What arrived before the FIN was kept: the second request starts past the segment start.
      size_t resumed = 0;
      for (const HttpRequest& request : server.requests()) {
        auto range = requested_range(request);
        if (range && !starts.contains(range->first)) ++resumed;
      }
      EXPECT_EQ(resumed, 4u);
    }
  }
}

TEST_F(TransferFaultsTest, TheRetryLimitHoldsAcrossRestartsOfASegment) {
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    FaultReply reply = file_reply(request, {.content = content_});
    auto range = requested_range(request);
    // Retries of segment 0 start at later offsets but stay below 1 MiB, so every one of them is
    // cut and counted here.
    if (range && range->first < kMiB) reply.cut_after = 10;  // segment 0 never completes
    return reply;
  });
  auto result = download(server.url("/pkg.bin"), "pkg.bin", sha_, small_segments());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, manager::DownloadWaitErrorKind::Failed);
  EXPECT_NE(result.error().message.find("[18]"), std::string::npos) << result.error().message;
  size_t segment_zero = 0;
  for (const HttpRequest& request : server.requests()) {
    auto range = requested_range(request);
    if (range && range->first < kMiB) ++segment_zero;
  }
  // Six requests mean the retry budget is not restored by partial progress: one transfer plus five
  // retries, then failure with no saved file.
  EXPECT_EQ(segment_zero, 6u);  // the first transfer and five retries
  EXPECT_EQ(count_lines("download retry_scheduled"), 5u);
  EXPECT_EQ(count_lines("download failure task_id="), 1u);
  EXPECT_FALSE(std::filesystem::exists(saved("pkg.bin")));
}

TEST_F(TransferFaultsTest, RangeRejectionsFallBackToOneWholeFileTransfer) {
  // A ranged GET is answered with the whole file as a 200, or refused with a 412 or 416. Each case
  // must end in exactly one plain whole-file GET after a logged resume reset.
  for (const int status : {200, 412, 416}) {
    SCOPED_TRACE(status);
    FaultHttpServer server([&](const HttpRequest& request, size_t) {
      if (request.method == "GET" && request.header("Range")) {
        if (status == 200) {
          // The copy has no Range header, so the reply is the whole file, as a server that ignores
          // Range would send it.
          HttpRequest whole;
          whole.method = "GET";
          return file_reply(whole, {.content = content_});
        }
        return FaultReply{.head = reply_head(status, "Rejected", {{"Content-Length", "0"}})};
      }
      return file_reply(request, {.content = content_});
    });
    const std::string name = "r" + std::to_string(status) + ".bin";
    expect_saved(download(server.url("/pkg.bin"), name, sha_, small_segments()), name);
    EXPECT_EQ(count_gets(server, false), 1u);
    EXPECT_GE(count_lines("download resume_reset task_id="), 1u);
  }
}

TEST_F(TransferFaultsTest, AContentRangeWithAnotherTotalResetsToAWholeFileTransfer) {
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    FaultReply reply = file_reply(request, {.content = content_});
    // Ranged replies have their "/total" rewritten to another size, which must cause exactly one
    // reset to a whole-file transfer, with the Content-Range message logged.
    if (request.header("Range")) {
      const size_t at = reply.head.find("/" + std::to_string(content_.size()));
      reply.head.replace(at, std::to_string(content_.size()).size() + 1, "/99999999");
    }
    return reply;
  });
  expect_saved(download(server.url("/pkg.bin"), "pkg.bin", sha_, small_segments()));
  const auto resets = log_.messages_starting("download resume_reset task_id=");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_NE(resets[0].find("server returned an invalid Content-Range response"), std::string::npos);
}

// The HEAD reports ETag "a" for the old content, while GETs serve the newer content with "b". The
// engine still asks with If-Range "a", and the new file arrives through a single plain GET and
// verifies against the newer hash.
TEST_F(TransferFaultsTest, AnETagChangeBehindIfRangeGetsTheNewFileWhole) {
  const std::string newer = make_content(content_.size(), 2);
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    if (request.method == "HEAD") {
      return file_reply(request, {.content = content_, .etag = std::string("\"a\"")});
    }
    return file_reply(request, {.content = newer, .etag = std::string("\"b\"")});
  });
  auto result = download(server.url("/pkg.bin"), "pkg.bin", sha256_hex(newer), small_segments());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(read_host_file(saved("pkg.bin")) == newer);
  bool asked_with_old_etag = false;
  for (const HttpRequest& request : server.requests()) {
    asked_with_old_etag = asked_with_old_etag || request.header("If-Range") == "\"a\"";
  }
  EXPECT_TRUE(asked_with_old_etag);
  EXPECT_EQ(count_gets(server, false), 1u);
}

TEST_F(TransferFaultsTest, RateLimitedAnswersWaitForRetryAfter) {
  for (const int status : {429, 503}) {
    SCOPED_TRACE(status);
    std::atomic<bool> limited{false};
    FaultHttpServer server([&](const HttpRequest& request, size_t) {
      // exchange() makes only the first GET get the rate-limited answer.
      if (request.method == "GET" && !limited.exchange(true)) {
        return FaultReply{
            .head = reply_head(status, "Busy", {{"Retry-After", "1"}, {"Content-Length", "0"}})};
      }
      return file_reply(request, {.content = content_});
    });
    const std::string name = "l" + std::to_string(status) + ".bin";
    expect_saved(download(server.url("/pkg.bin"), name, sha_), name);
    const auto retries = log_.messages_starting("download retry_scheduled");
    ASSERT_FALSE(retries.empty());
    // The trailing space keeps a longer value such as 10000 from matching; 1000 ms shows that
    // Retry-After: 1 set the wait.
    EXPECT_NE(retries.back().find("delay_ms=1000 "), std::string::npos) << retries.back();
    EXPECT_NE(retries.back().find("retry_after_s=Some(1)"), std::string::npos);
    EXPECT_NE(retries.back().find("http_status=Some(" + std::to_string(status) + ")"),
              std::string::npos);
  }
}

// 700 header lines of about 113 bytes each come to roughly 79 KB, past the 64 KiB limit. The task
// fails at once and no retry is scheduled.
TEST_F(TransferFaultsTest, AHeaderFloodFailsTheTaskWith2406) {
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    FaultReply reply = file_reply(request, {.content = content_});
    for (int i = 0; i < 700; ++i) {
      reply.head += "X-Flood-" + std::to_string(i) + ": " + std::string(100, 'f') + "\r\n";
    }
    return reply;
  });
  auto result = download(server.url("/pkg.bin"), "pkg.bin", sha_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "response headers exceeded the 64 KiB safety limit");
  EXPECT_EQ(count_lines("download retry_scheduled"), 0u);
}

TEST_F(TransferFaultsTest, StallsHitTheFirstByteAndLowSpeedDeadlinesAndAreRetried) {
  const struct {
    size_t stall_after;
    int first_byte_s, low_speed_s;
    const char* code;
  } cases[] = {{0, 1, 5, "2301 FIRST_BYTE_TIMEOUT"}, {16, 5, 1, "2302 LOW_SPEED_TIMEOUT"}};
  for (const auto& c : cases) {
    DownloadConfig config = quick_config();
    config.first_byte_timeout = std::chrono::seconds(c.first_byte_s);
    config.low_speed_time = std::chrono::seconds(c.low_speed_s);
    SCOPED_TRACE(c.code);
    std::atomic<bool> stalled{false};
    FaultHttpServer server([&](const HttpRequest& request, size_t) {
      FaultReply reply = file_reply(request, {.content = content_});
      if (request.method == "GET" && !stalled.exchange(true)) {
        reply.stall_after = c.stall_after;
        reply.stall = std::chrono::milliseconds(8000);
      }
      return reply;
    });
    // The four-digit code prefix gives each case its own file name.
    const std::string name = std::string(c.code).substr(0, 4) + ".bin";
    // The log accumulates across cases, so exactly one new retry line is expected per case.
    const size_t before = count_lines("download retry_scheduled");
    expect_saved(download(server.url("/pkg.bin"), name, sha_, config), name);
    const auto retries = log_.messages_starting("download retry_scheduled");
    ASSERT_EQ(retries.size(), before + 1);
    EXPECT_NE(retries.back().find(std::string("code=") + c.code), std::string::npos)
        << retries.back();
  }
}

TEST_F(TransferFaultsTest, ABodyShorterThanItsContentLengthIsRetried) {
  std::atomic<bool> short_once{false};
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    FaultReply reply = file_reply(request, {.content = content_});
    // Only the first GET is cut after 1000 bytes, below its Content-Length; it must be retried
    // once with the transfer-failed code.
    if (request.method == "GET" && !short_once.exchange(true)) reply.cut_after = 1000;
    return reply;
  });
  expect_saved(download(server.url("/pkg.bin"), "pkg.bin", sha_));
  const auto retries = log_.messages_starting("download retry_scheduled");
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_NE(retries[0].find("code=2304 TRANSFER_FAILED"), std::string::npos) << retries[0];
}

TEST_F(TransferFaultsTest, AnEmptyFileCompletesWithoutSegments) {
  FaultHttpServer server([&](const HttpRequest& request, size_t) {
    if (request.method == "HEAD") {
      return FaultReply{.head = reply_head(200, "OK", {{"Content-Length", "0"}})};
    }
    return FaultReply{.head =
                          reply_head(416, "Range Not Satisfiable",
                                     {{"Content-Range", "bytes */0"}, {"Content-Length", "0"}})};
  });
  auto result = download(server.url("/empty"), "empty.bin", sha256_hex(""));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(std::filesystem::file_size(saved("empty.bin")), 0u);
  EXPECT_EQ(count_lines("download segment_started"), 0u);
}

}  // namespace
}  // namespace lumivane_lib::download::testing
