// The configuration server is an outside peer, so the memory a reply costs must follow its size,
// not its shape. A reply just under the 16 MiB cap made of millions of empty items is fetched and
// its item chosen in a child process; the parent reads the child's peak resident size when it
// ends (support/watched_child.h). A watchdog in the child ends it as soon as it passes twice the
// bound, so a reader that builds every item fails the test without exhausting the machine.
#include <gtest/gtest.h>

#include "ai_tools/config/config_fetch.h"
#include "support/scratch_machine.h"
#include "support/watched_child.h"

namespace lumivane_lib::ai_tools::config {
namespace {

constexpr size_t kCap = 16 * 1024 * 1024;
constexpr uint64_t kBoundBytes = 512ull * 1024 * 1024;
constexpr int kChoseTheItem = 0;
constexpr int kFetchFailed = 2;

// Millions of empty items, then the tool's item, just under the cap.
std::string reply_of_empty_items() {
  const std::string head = R"({"data": {"list": [)";
  const std::string tail =
      R"({"tool_id": "codex", "package": {"download_url": "https://p/c.msix", "sha256": "ab"}}]}})";
  std::string body = head;
  body.reserve(kCap);
  while (body.size() + 3 + tail.size() < kCap) body += "{},";
  return body + tail;
}

class ReplyTransport final : public Transport {
 public:
  explicit ReplyTransport(const std::string& body) : body_(body) {}
  common::Expected<AttemptResult, std::string> perform(const AttemptSettings&) override {
    return AttemptResult{.curl_code = 0, .curl_error = "", .error_buffer = "", .status = 200,
                         .body = body_};
  }

 private:
  const std::string& body_;
};

// The child's work: fetch the reply and choose the tool's item.
int fetch_in_child(const std::string& body) {
  ReplyTransport transport(body);
  auto fetched = fetch_configuration("https://cfg.corvanta.com/cfg/api/v1/cs/configdata",
                                     HelperToolKind::Codex, transport);
  return fetched && fetched->package.sha256 == "ab" ? kChoseTheItem : kFetchFailed;
}

TEST(ConfigReplyMemory, MillionsOfEmptyItemsStayWithinTheBound) {
  knt::test::ScratchMachine machine;
  const std::string body = reply_of_empty_items();
  ASSERT_LT(body.size(), kCap);
  ASSERT_GT(body.size(), kCap - 64);

  const knt::test::WatchedChild child =
      knt::test::run_watched([&] { return fetch_in_child(body); }, 2 * kBoundBytes);
  EXPECT_FALSE(child.passed_watchdog)
      << "the child passed " << 2 * kBoundBytes / (1024 * 1024) << " MiB resident";
  EXPECT_EQ(child.exit_code, kChoseTheItem);
  const uint64_t peak_bytes = child.peak_resident_bytes;
  RecordProperty("peak_resident_mib", static_cast<int>(peak_bytes / (1024 * 1024)));
  EXPECT_LT(peak_bytes, kBoundBytes) << "peak resident " << peak_bytes / (1024 * 1024) << " MiB";
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::config
