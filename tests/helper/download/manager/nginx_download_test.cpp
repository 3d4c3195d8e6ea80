// Whole downloads from nginx, the real server: plain HTTP, HTTPS with HTTP/2 and a test CA
// trusted through the machine's certificates, and a 200 MiB download whose process is killed at
// random points and resumed, which must end verified without fetching much twice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "helper/download/engine_fixture.h"
#include "platform/process.h"
#include "support/nginx_runner.h"
#include "support/test_ca.h"

namespace lumivane_lib::download::testing {
namespace {

using knt::test::NginxRunner;
using knt::test::NginxSite;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr const char* kChildUrl = "KNT_DOWNLOAD_CHILD_URL";
constexpr const char* kChildSha = "KNT_DOWNLOAD_CHILD_SHA";

class NginxDownloadTest : public EngineTest {
 protected:
  void SetUp() override {
    if (!NginxRunner::available()) GTEST_SKIP() << "nginx is not installed";
    std::filesystem::create_directories(docroot());
  }
  std::filesystem::path docroot() const { return machine_.root() / "www"; }
  std::string publish(const std::string& name, const std::string& content) const {
    std::ofstream(docroot() / name, std::ios::binary) << content;
    return sha256_hex(content);
  }
};

TEST_F(NginxDownloadTest, DownloadsOverPlainHttpInParallelRanges) {
  const std::string content = make_content(50 * kMiB + 7, 3);
  const std::string sha = publish("pkg.bin", content);
  NginxRunner nginx({.root = docroot()});
  auto result = download(nginx.url("/pkg.bin"), "pkg.bin", sha);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content);
  size_t partial = 0;
  for (const std::string& line : nginx.access_log(2)) partial += line.starts_with("GET 206 ");
  EXPECT_EQ(partial, 2u);  // two 20 MiB segments and the rest shared between them
  EXPECT_EQ(nginx.body_bytes_sent(), content.size());
}

TEST_F(NginxDownloadTest, DownloadsOverHttpsWithHttp2AndATrustedTestCa) {
  knt::test::TestCa ca;
  ca.write_certificate(machine_.root() / "test-ca.pem");
  machine_.set("trusted_certificates", nlohmann::json::array({"test-ca.pem"}));
  const std::string content = make_content(45 * kMiB, 4);
  const std::string sha = publish("pkg.bin", content);
  NginxRunner nginx({.root = docroot(), .tls = ca.issue_server({"localhost"})});
  auto result = download(nginx.url("/pkg.bin"), "pkg.bin", sha);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content);
  for (const std::string& line : nginx.access_log(1)) {
    EXPECT_NE(line.find(" HTTP/2.0 "), std::string::npos) << line;
  }
}

TEST_F(NginxDownloadTest, AnUntrustedCertificateFailsWithoutRetrying) {
  knt::test::TestCa ca;  // not trusted by the machine
  const std::string sha = publish("pkg.bin", make_content(1024, 5));
  NginxRunner nginx({.root = docroot(), .tls = ca.issue_server({"localhost"})});
  auto result = download(nginx.url("/pkg.bin"), "pkg.bin", sha);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("[60]"), std::string::npos) << result.error().message;
  EXPECT_EQ(count_lines("download retry_scheduled"), 0u);
}

// The child side of the kill test: one download through download_and_wait in its own process.
// It runs only when the parent test starts this program with the two variables set.
TEST(DownloadChild, Run) {
  const char* url = std::getenv(kChildUrl);
  const char* sha = std::getenv(kChildSha);
  if (!url || !sha) GTEST_SKIP() << "run by NginxDownloadTest only";
  auto result = manager::download_and_wait(url, "C:\\Downloads", "big.bin", sha);
  ASSERT_TRUE(result) << result.error().message;
}

TEST_F(NginxDownloadTest, AKilledDownloadResumesAndFetchesLittleTwice) {
  const uint64_t size = 200 * kMiB;
  const std::string sha = publish("big.bin", make_content(size, 6));
  // Ten segments at 600 KiB/s each: slow enough to be killed in the middle, and a second's worth
  // of unrecorded progress stays well under the write queue's 8 MiB.
  NginxRunner nginx({.root = docroot(), .location_directives = "limit_rate 600k;"});
  const std::string child = "C:\\Tools\\download-child.exe";
  place_this_program(child);
  platform::process::LaunchOptions options{
      .command_line = "\"" + child + "\" --gtest_filter=DownloadChild.Run",
      .std_out = platform::process::Stdio::Null,
      .environment = {{kChildUrl, nginx.url("/big.bin")},
                      {kChildSha, sha},
                      {"ASAN_OPTIONS", "detect_leaks=0"}}};

  std::mt19937 random(std::random_device{}());
  constexpr int kKills = 3;
  for (int kill = 0; kill < kKills; ++kill) {
    auto running = platform::process::start(options);
    ASSERT_TRUE(running) << running.error().message;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(800, 3500)(random)));
    auto handle = platform::process::ProcessHandle::open(running->pid());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->terminate(137));
    ASSERT_TRUE(running->wait(std::chrono::milliseconds(20000)));
  }
  nginx.reconfigure("");
  auto last = platform::process::start(options);
  ASSERT_TRUE(last) << last.error().message;
  auto code = last->wait(std::chrono::milliseconds(240000));
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0u);

  EXPECT_EQ(sha256_hex(read_host_file(saved("big.bin"))), sha);
  const uint64_t sent = nginx.body_bytes_sent();
  ASSERT_GE(sent, size);
  // Per kill: the write queue (8 MiB) and what was in flight on the ten connections.
  const uint64_t allowed = kKills * (8 * kMiB + 10 * kMiB);
  EXPECT_LE(sent - size, allowed) << "fetched twice: " << (sent - size);
  std::fprintf(stderr, "kill test: %llu bytes fetched twice over %d kills\n",
               static_cast<unsigned long long>(sent - size), kKills);
}

}  // namespace
}  // namespace lumivane_lib::download::testing
