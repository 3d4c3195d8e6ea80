// Name resolution through the DNS-over-HTTPS providers: the provider hosts are routed to a
// loopback resolver by the machine's network routes (their real addresses are never reached),
// and the download host is known only to that resolver.
#include <gtest/gtest.h>

#include "download/worker/config.h"
#include "helper/download/engine_fixture.h"
#include "platform/env.h"
#include "support/connect_record.h"
#include "support/doh_responder.h"
#include "support/fault_http_server.h"
#include "support/test_ca.h"

namespace lumivane_lib::download::testing {
namespace {

using knt::test::DohResponder;
using knt::test::FaultHttpServer;
using knt::test::file_reply;
using knt::test::HttpRequest;
using knt::test::TestCa;

std::vector<std::string> provider_hosts() {
  std::vector<std::string> hosts;
  for (const DohProvider& provider : kDohProviders) hosts.emplace_back(provider.host);
  return hosts;
}

class DohResolutionTest : public ::testing::Test {
 protected:
  DohResolutionTest() {
    machine_ = std::make_unique<knt::test::ScratchMachine>();
    ca_.write_certificate(machine_->root() / "test-ca.pem");
    nlohmann::json routes = nlohmann::json::array();
    for (const std::string& host : provider_hosts()) {
      routes.push_back(host + ":443:127.0.0.1:" + std::to_string(resolver_.port()));
    }
    machine_->set("connect_to", routes);
    machine_->set("trusted_certificates", nlohmann::json::array({"test-ca.pem"}));
  }

  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "---- captured log ----\n%s\n", log_.text().c_str());
  }

  manager::WaitResult download(const std::string& name) {
    DownloadConfig config = quick_config();
    config.dns_mode = DnsMode::DohOnly;
    const std::string url = "http://files.example.test:" + std::to_string(server_.port()) + "/pkg";
    return manager::download_and_wait(config, url, "C:\\Downloads", name, sha256_hex(content_));
  }

  const std::string content_ = make_content(300 * 1024);
  TestCa ca_;
  DohResponder resolver_{ca_, provider_hosts()};
  FaultHttpServer server_{[this](const HttpRequest& request, size_t) {
    return file_reply(request, {.content = content_});
  }};
  std::unique_ptr<knt::test::ScratchMachine> machine_;
  knt::test::LogCapture log_{"debug"};
  StageCapture stages_;
};

TEST_F(DohResolutionTest, ResolvesTheDownloadHostThroughTheFirstProvider) {
  auto result = download("pkg.bin");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(read_host_file(machine_->host("C:\\Downloads\\pkg.bin")) == content_);
  const auto names = resolver_.asked_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "files.example.test"), names.end());
  for (const std::string& host : resolver_.queried_hosts()) EXPECT_EQ(host, "dns.alidns.com");
}

// The providers' requests are libcurl's own handles, which read their proxy from the process
// environment only: whatever proxy the host names there, the download still resolves through
// the routed resolver directly, every connection stays on loopback and no name is looked up on
// the host.
TEST_F(DohResolutionTest, ProxyVariablesOfTheHostReachNoProviderRequest) {
  using Variables = std::vector<std::pair<std::string, std::string>>;
  const Variables rows[] = {
      {{"https_proxy", "http://192.0.2.10:3128"}},
      {{"ALL_PROXY", "socks5h://192.0.2.10:1080"}},
      {{"HTTPS_PROXY", "http://proxy.corvanta.test:3128"}, {"no_proxy", "files.example.test"}},
  };
  int run = 0;
  for (const Variables& variables : rows) {
    const std::string label = variables.front().first + "=" + variables.front().second;
    for (const auto& [name, value] : variables) platform::env::set(name, value);
    std::vector<knt::test::ConnectAttempt> attempts;
    std::vector<std::string> names;
    bool done = false;
    {
      knt::test::NameRecord name_record;
      knt::test::ConnectRecord connect_record;
      // No retry: a provider request that went elsewhere ends the task at once.
      DownloadConfig config = quick_config();
      config.dns_mode = DnsMode::DohOnly;
      config.max_retries = 0;
      const std::string url =
          "http://files.example.test:" + std::to_string(server_.port()) + "/pkg";
      auto result = manager::download_and_wait(config, url, "C:\\Downloads",
                                               "pkg" + std::to_string(++run) + ".bin",
                                               sha256_hex(content_));
      done = static_cast<bool>(result);
      attempts = connect_record.attempts();
      names = name_record.names();
    }
    for (const auto& [name, value] : variables) platform::env::unset(name);
    EXPECT_TRUE(done) << label;
    EXPECT_FALSE(attempts.empty()) << label;
    for (const knt::test::ConnectAttempt& attempt : attempts) {
      EXPECT_TRUE(attempt.loopback) << label << ": " << ::testing::PrintToString(attempt);
    }
    EXPECT_EQ(names, std::vector<std::string>{}) << label;
  }
  for (const std::string& host : resolver_.queried_hosts()) EXPECT_EQ(host, "dns.alidns.com");
}

TEST_F(DohResolutionTest, AFailingProviderIsRetriedOnceThenCooledDownForTheNext) {
  resolver_.fail_for({"dns.alidns.com"});
  auto result = download("pkg.bin");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(log_.messages_starting("download dns_retry_scheduled").size(), 1u);
  const auto changed = log_.messages_starting("download doh_provider_changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].find("provider=DNSPodDoH"), std::string::npos);
  const auto hosts = resolver_.queried_hosts();
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "doh.pub"), hosts.end());
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "cloudflare-dns.com"), 0);
}

TEST_F(DohResolutionTest, WhenEveryProviderFailsTheTaskEndsWithDnsAllFailed) {
  const auto hosts = provider_hosts();
  resolver_.fail_for({hosts.begin(), hosts.end()});
  DownloadConfig config = quick_config();
  config.dns_mode = DnsMode::DohOnly;
  config.max_retries = 0;
  const std::string url = "http://files.example.test:" + std::to_string(server_.port()) + "/pkg";
  auto result =
      manager::download_and_wait(config, url, "C:\\Downloads", "pkg.bin", sha256_hex(content_));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "system DNS and all configured DoH providers failed");
  EXPECT_EQ(log_.messages_starting("download doh_provider_changed").size(), 3u);
  EXPECT_TRUE(server_.requests().empty());
}

// Without routes the providers' pinned public addresses are outside the machine's network: no
// provider is tried (libcurl's resolver requests would bypass the socket check), and the task
// ends with the resolve failure at once instead of reaching for the public resolvers.
TEST(DohWithoutRoutesTest, NoProviderIsTriedAndTheTaskEndsWithDnsAllFailed) {
  knt::test::ScratchMachine machine;
  knt::test::LogCapture log{"debug"};
  FaultHttpServer server{[](const HttpRequest& request, size_t) {
    return file_reply(request, {.content = "x"});
  }};
  DownloadConfig config = quick_config();
  config.dns_mode = DnsMode::DohOnly;
  config.max_retries = 0;
  const std::string url = "http://files.example.test:" + std::to_string(server.port()) + "/pkg";
  auto result = manager::download_and_wait(config, url, "C:\\Downloads", "pkg.bin",
                                           sha256_hex("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, manager::DownloadWaitErrorKind::Failed);
  EXPECT_EQ(result.error().message, "system DNS and all configured DoH providers failed");
  EXPECT_TRUE(log.messages_starting("download doh_provider_changed").empty());
  EXPECT_TRUE(log.messages_starting("download dns_retry_scheduled").empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace lumivane_lib::download::testing
