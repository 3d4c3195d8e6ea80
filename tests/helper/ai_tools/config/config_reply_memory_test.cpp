// The configuration server is an outside peer, so the memory a reply costs must follow its size,
// not its shape. A reply just under the 16 MiB cap made of millions of empty items is fetched and
// its item chosen in a child process; the parent reads the child's peak resident size when it
// ends. A watchdog in the child ends it as soon as it passes twice the bound, so a reader that
// builds every item fails the test without exhausting the machine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "ai_tools/config/config_fetch.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::config {
namespace {

constexpr size_t kCap = 16 * 1024 * 1024;
constexpr long kBoundBytes = 512L * 1024 * 1024;
constexpr int kChoseTheItem = 0;
constexpr int kFetchFailed = 2;
constexpr int kPassedTheWatchdog = 3;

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

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The child's whole life: it never returns.
[[noreturn]] void fetch_in_child(const std::string& body) {
  std::thread([] {
    for (;;) {
      if (resident_bytes() > 2 * kBoundBytes) _exit(kPassedTheWatchdog);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
  ReplyTransport transport(body);
  auto fetched = fetch_configuration("https://cfg.corvanta.com/cfg/api/v1/cs/configdata",
                                     HelperToolKind::Codex, transport);
  _exit(fetched && fetched->package.sha256 == "ab" ? kChoseTheItem : kFetchFailed);
}

TEST(ConfigReplyMemory, MillionsOfEmptyItemsStayWithinTheBound) {
  knt::test::ScratchMachine machine;
  const std::string body = reply_of_empty_items();
  ASSERT_LT(body.size(), kCap);
  ASSERT_GT(body.size(), kCap - 64);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) fetch_in_child(body);

  // A bounded wait: a child that hangs is ended after five minutes.
  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  pid_t ended = 0;
  while ((ended = wait4(child, &status, WNOHANG, &usage)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    wait4(child, &status, 0, &usage);
    FAIL() << "the child did not end within five minutes";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_NE(WEXITSTATUS(status), kPassedTheWatchdog)
      << "the child passed " << 2 * kBoundBytes / (1024 * 1024) << " MiB resident";
  EXPECT_EQ(WEXITSTATUS(status), kChoseTheItem);
  const long peak_bytes = usage.ru_maxrss * 1024L;
  RecordProperty("peak_resident_mib", static_cast<int>(peak_bytes / (1024 * 1024)));
  EXPECT_LT(peak_bytes, kBoundBytes) << "peak resident " << peak_bytes / (1024 * 1024) << " MiB";
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::config
