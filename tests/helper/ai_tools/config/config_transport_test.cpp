// The configuration fetch through libcurl. On a machine without a route for the configuration
// host every connect() of the program is recorded (and one that is not loopback refused before
// it leaves), so the test sees the sockets of libcurl's DNS-over-HTTPS requests too, which the
// machine's socket callback never sees; and every lookup of the host's resolver is recorded (and
// refused), so the test sees that the system-resolver attempts ask the machine's resolver only.
// And the reply body is bounded in the transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ai_tools/config/config_fetch.h"
#include "helper/log_capture.h"
#include "platform/env.h"
#include "support/connect_record.h"
#include "support/doh_responder.h"
#include "support/fake_clock.h"
#include "support/scratch_machine.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace lumivane_lib::ai_tools::config {
namespace {

using knt::test::ConnectAttempt;
using std::chrono::milliseconds;

constexpr const char* kUrl = "https://cfg.corvanta.com/cfg/api/v1/cs/configdata?union_id=5";

class ConfigNetworkTest : public ::testing::Test {
 protected:
  // Routes these provider hosts to the loopback resolver, which refuses every name.
  void route_providers_to_resolver(const std::vector<std::string>& hosts) {
    nlohmann::json routes = nlohmann::json::array();
    for (const std::string& host : hosts) {
      routes.push_back(host + ":443:127.0.0.1:" + std::to_string(resolver_.port()));
    }
    machine_.set("connect_to", routes);
    ca_.write_certificate(machine_.root() / "test-ca.pem");
    machine_.set("trusted_certificates", nlohmann::json::array({"test-ca.pem"}));
    resolver_.fail_for({hosts.begin(), hosts.end()});
  }

  // The whole schedule ran: two system attempts, then every provider twice.
  void expect_every_resolver_tried() {
    const std::vector<std::string> reasons = {
        "system_dns_retry", "doh_fallback", "doh_retry", "doh_provider_fallback", "doh_retry",
        "doh_provider_fallback", "doh_retry", "doh_provider_fallback", "doh_retry"};
    const auto retries = log_.messages_starting("corvanta_helper config_fetch_retry");
    ASSERT_EQ(retries.size(), reasons.size());
    for (size_t i = 0; i < retries.size(); ++i) {
      EXPECT_NE(retries[i].find("reason=" + reasons[i] + " "), std::string::npos) << retries[i];
      EXPECT_NE(retries[i].find(" curl_code=6 error=[6] "), std::string::npos) << retries[i];
    }
    EXPECT_EQ(log_.messages_starting("corvanta_helper config_fetch_attempt").size(), 10u);
    EXPECT_EQ(clock_->sleeps(), std::vector<milliseconds>(4, milliseconds(1000)));
  }

  knt::test::ScratchMachine machine_;
  knt::test::ScopedFakeClock clock_;
  knt::test::LogCapture log_{"info"};
  knt::test::TestCa ca_;
  knt::test::DohResponder resolver_{ca_, {"dns.alidns.com", "doh.pub", "cloudflare-dns.com",
                                          "dns.google"}};
  CurlTransport transport_;
};

// The lookups of the host's resolver: none may be made, also by the system-resolver attempts.
void expect_no_lookup(const knt::test::NameRecord& names) {
  EXPECT_EQ(names.names(), std::vector<std::string>{});
}

TEST_F(ConfigNetworkTest, ARoutelessMachineTriesNoProviderAddress) {
  knt::test::NameRecord names;
  knt::test::ConnectRecord connects;
  auto fetched = fetch_configuration(kUrl, HelperToolKind::Codex, transport_);
  ASSERT_FALSE(fetched);
  // The last error names the host that did not resolve, then why the last provider was not
  // asked.
  EXPECT_EQ(fetched.error(),
            "curl perform: [6] Couldn't resolve host name (Could not resolve host: "
            "cfg.corvanta.com; dns.google is not reachable from this machine)");
  EXPECT_EQ(connects.attempts(), std::vector<ConnectAttempt>{});
  expect_no_lookup(names);
  expect_every_resolver_tried();
  const auto retries = log_.messages_starting("corvanta_helper config_fetch_retry");
  for (size_t i : {0, 1}) {
    EXPECT_NE(retries[i].find("(Could not resolve host: cfg.corvanta.com)"), std::string::npos)
        << retries[i];
  }
  EXPECT_NE(retries[2].find(
                "(Could not resolve host: cfg.corvanta.com; dns.alidns.com is not reachable from "
                "this machine)"),
            std::string::npos) << retries[2];
  EXPECT_TRUE(resolver_.queried_hosts().empty());
}

// A route that sends the configuration host to a name the machine does not know: the
// system-resolver attempts log the configuration host as the one that did not resolve.
TEST_F(ConfigNetworkTest, ARouteToAnUnknownNameLogsTheHost) {
  machine_.set("connect_to",
               nlohmann::json::array({"cfg.corvanta.com:443:config.internal.test:443"}));
  knt::test::NameRecord names;
  auto fetched = fetch_configuration(kUrl, HelperToolKind::Codex, transport_);
  ASSERT_FALSE(fetched);
  expect_no_lookup(names);
  const auto retries = log_.messages_starting("corvanta_helper config_fetch_retry");
  ASSERT_GE(retries.size(), 2u);
  for (size_t i : {0, 1}) {
    EXPECT_NE(retries[i].find("(Could not resolve host: cfg.corvanta.com)"), std::string::npos)
        << retries[i];
  }
}

// Routed providers are still asked, through their routes; the others are passed over without a
// socket. The connects of the routed ones also show that the record sees libcurl's resolver
// requests.
TEST_F(ConfigNetworkTest, OnlyRoutedProvidersAreAsked) {
  route_providers_to_resolver({"doh.pub", "dns.google"});
  knt::test::NameRecord names;
  knt::test::ConnectRecord connects;
  auto fetched = fetch_configuration(kUrl, HelperToolKind::Codex, transport_);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(),
            "curl perform: [6] Couldn't resolve host name (Could not resolve host: "
            "cfg.corvanta.com through dns.google)");

  const auto attempts = connects.attempts();
  EXPECT_FALSE(attempts.empty());
  for (const ConnectAttempt& attempt : attempts) {
    EXPECT_TRUE(attempt.loopback) << ::testing::PrintToString(attempt);
    EXPECT_EQ(attempt.port, resolver_.port()) << ::testing::PrintToString(attempt);
  }
  expect_no_lookup(names);
  const auto queried = resolver_.queried_hosts();
  EXPECT_EQ(std::set<std::string>(queried.begin(), queried.end()),
            (std::set<std::string>{"doh.pub", "dns.google"}));
  expect_every_resolver_tried();
  const auto retries = log_.messages_starting("corvanta_helper config_fetch_retry");
  EXPECT_NE(retries[6].find(
                "(Could not resolve host: cfg.corvanta.com; cloudflare-dns.com is not reachable "
                "from this machine)"),
            std::string::npos) << retries[6];
}

// The providers' requests are libcurl's own handles, which read their proxy from the process
// environment only. Whatever proxy the host's environment names, by address or by name, with
// or without a no_proxy list, every connection of the fetch is one to the routed resolver and no
// name is looked up on the host: the queries reach the resolver directly.
TEST_F(ConfigNetworkTest, ProxyVariablesOfTheHostReachNoProviderRequest) {
  using Variables = std::vector<std::pair<std::string, std::string>>;
  const Variables rows[] = {
      {{"https_proxy", "http://192.0.2.10:3128"}},
      {{"HTTPS_PROXY", "http://192.0.2.10:3128"}},
      {{"http_proxy", "http://192.0.2.10:3128"}, {"ALL_PROXY", "http://192.0.2.10:3128"}},
      {{"all_proxy", "socks5h://192.0.2.10:1080"}},
      {{"ALL_PROXY", "socks5h://proxy.corvanta.test:1080"}},
      {{"https_proxy", "http://proxy.corvanta.test:3128"}, {"no_proxy", "cfg.corvanta.com"}},
      {{"https_proxy", "http://192.0.2.10:3128"}, {"NO_PROXY", "localhost,127.0.0.1"}},
      {{"HTTPS_PROXY", "http://192.0.2.10:3128"}, {"no_proxy", ""}},
  };
  route_providers_to_resolver({"doh.pub"});
  for (const Variables& variables : rows) {
    std::string label;
    for (const auto& [name, value] : variables) {
      platform::env::set(name, value);
      label += name + "=" + value + " ";
    }
    const size_t queried_before = resolver_.queried_hosts().size();
    std::vector<ConnectAttempt> attempts;
    std::vector<std::string> names;
    {
      knt::test::NameRecord name_record;
      knt::test::ConnectRecord connect_record;
      auto fetched = fetch_configuration(kUrl, HelperToolKind::Codex, transport_);
      EXPECT_FALSE(fetched) << label;
      attempts = connect_record.attempts();
      names = name_record.names();
    }
    for (const auto& [name, value] : variables) platform::env::unset(name);
    EXPECT_FALSE(attempts.empty()) << label;
    for (const ConnectAttempt& attempt : attempts) {
      EXPECT_TRUE(attempt.loopback && attempt.port == resolver_.port())
          << label << ::testing::PrintToString(attempt);
    }
    EXPECT_EQ(names, std::vector<std::string>{}) << label;
    // The routed provider's queries arrived: two attempts of two questions each.
    EXPECT_EQ(resolver_.queried_hosts().size() - queried_before, 4u) << label;
  }
}

// A reply is read up to 16 MiB; past it the transfer fails whether the server announces
// the length or not, and the run ends with that transfer error without a retry.
TEST(ConfigReplySize, AReplyPastTheCapFailsTheTransfer) {
  knt::test::ScratchMachine machine;
  knt::test::LogCapture log{"info"};
  knt::test::TestCa ca;
  const std::string reply =
      R"({"data": {"list": [{"tool_id": "codex", "package": {"download_url": "https://p/c.msix",
         "sha256": "ab"}}]}})";
  struct Case {
    size_t size;
    bool close_delimited;
    const char* failure;  // none: the item is read
  };
  constexpr size_t kCap = 16 * 1024 * 1024;
  const Case cases[] = {
      {kCap, false, nullptr},
      {kCap, true, nullptr},
      {kCap + 1, false, "curl perform: [63] Maximum file size exceeded"},
      {kCap + 1, true, "curl perform: [63] Maximum file size exceeded"},
  };
  for (const Case& c : cases) {
    const std::string body = reply + std::string(c.size - reply.size(), ' ');
    knt::test::TlsServer server(ca.issue_server({"cfg.corvanta.com"}),
                                [&](const knt::test::HttpRequest&) {
                                  return knt::test::HttpResponse{.status = 200,
                                                                 .reason = "OK",
                                                                 .headers = {},
                                                                 .body = body,
                                                                 .close_delimited = c.close_delimited};
                                });
    machine.set("connect_to", nlohmann::json::array(
                                  {"cfg.corvanta.com:443:127.0.0.1:" + std::to_string(server.port())}));
    ca.write_certificate(machine.root() / "test-ca.pem");
    machine.set("trusted_certificates", nlohmann::json::array({"test-ca.pem"}));
    CurlTransport transport;
    auto fetched = fetch_configuration(kUrl, HelperToolKind::Codex, transport);
    const std::string label = std::to_string(c.size) + (c.close_delimited ? " until close" : "");
    if (!c.failure) {
      ASSERT_TRUE(fetched) << label << ": " << fetched.error();
      EXPECT_EQ(fetched->package.sha256, "ab") << label;
    } else {
      ASSERT_FALSE(fetched) << label;
      EXPECT_TRUE(fetched.error().starts_with(c.failure)) << label << ": " << fetched.error();
    }
    EXPECT_EQ(server.requests().size(), 1u) << label;
  }
  EXPECT_TRUE(log.messages_starting("corvanta_helper config_fetch_retry").empty());
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::config
