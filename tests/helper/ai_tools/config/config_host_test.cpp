// The production request through libcurl against the local configuration host: the machine
// routes the real host name to nginx on 127.0.0.1 and trusts its test CA.
#include <gtest/gtest.h>

#include <filesystem>

#include "ai_tools/config/config_fetch.h"
#include "helper/log_capture.h"
#include "support/config_host.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::config {
namespace {

// Each test is skipped when nginx is not installed, because ConfigHost serves its replies through
// nginx.
class ConfigHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!knt::test::NginxRunner::available()) GTEST_SKIP() << "nginx is not installed";
  }
  // fetch_configuration is called with HelperArgs alone, so it takes the production path instead
  // of a scripted transport.
  HelperArgs args(HelperToolKind tool) {
    return HelperArgs{.version = "1.0.0.36", .union_id = 5, .app_id = 50, .tool = tool};
  }
  knt::test::ScratchMachine machine_;
  knt::test::LogCapture log_{"info"};
};

TEST_F(ConfigHostTest, FetchesEveryServedToolThroughTheMachinesRoute) {
  // The host serves for as long as this object lives.
  knt::test::ConfigHost host(machine_);
  for (const auto& [kind, file] : {std::pair{HelperToolKind::OpenCode, "OpenCode.exe"},
                                   std::pair{HelperToolKind::Hermes, "Hermes.exe"},
                                   std::pair{HelperToolKind::DsHarness, "DeepSeek Harness.exe"}}) {
    auto fetched = fetch_configuration(args(kind));
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->package.file_name, file);
    // Each package hash must equal the one the host publishes under the tool's display name.
    EXPECT_EQ(fetched->package.sha256, host.sha256(std::string(display_name(kind))));
    EXPECT_TRUE(fetched->package.download_url.starts_with("https://cfg.corvanta.com/packages/"));
  }
  // Three fetches leave three access-log lines, and the attempt log below shows each succeeded on
  // its first attempt.
  const auto lines = host.access_log(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("GET 200 ")) << lines[0];
  EXPECT_EQ(log_.messages_starting("corvanta_helper config_fetch_attempt attempt=1 "
                                   "dns_provider=system ssl_revocation=strict").size(), 3u);
}

TEST_F(ConfigHostTest, AMissingReplyIsA404WithoutRetry) {
  knt::test::ConfigHost host(machine_);
  // Deleting the served reply file makes the host answer 404, which ends the fetch after a single
  // request.
  std::filesystem::remove(machine_.root() / "config-host/cfg/api/v1/cs/configdata");
  auto fetched = fetch_configuration(args(HelperToolKind::OpenCode));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "configdata HTTP 404");
  EXPECT_EQ(host.access_log(1).size(), 1u);
}

TEST_F(ConfigHostTest, AnUntrustedHostFailsOnItsCertificate) {
  knt::test::ConfigHost host(machine_);
  // With no trusted certificates the TLS handshake fails with curl code 60, before any request
  // reaches the host's access log.
  machine_.set("trusted_certificates", nlohmann::json::array());
  auto fetched = fetch_configuration(args(HelperToolKind::OpenCode));
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().starts_with("curl perform: [60] ")) << fetched.error();
  EXPECT_TRUE(host.access_log().empty());
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::config
