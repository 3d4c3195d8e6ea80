// The attempt loop against a scripted transport on the fake clock: the retry schedules, the
// resolver and revocation fallbacks, and what each attempt was asked to do.
#include "ai_tools/config/config_fetch.h"

#include <gtest/gtest.h>

#include <deque>

#include "helper/log_capture.h"
#include "support/fake_clock.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::config {
namespace {

using std::chrono::milliseconds;
using Sleeps = std::vector<milliseconds>;

// The fixed URL passed to fetch_configuration; the config_fetch line logs it in full.
constexpr const char* kUrl = "https://cfg.corvanta.com/cfg/api/v1/cs/configdata?union_id=5";
// A reply holding one complete codex item, used as the successful 200 body.
constexpr const char* kCodexReply =
    R"({"data": {"list": [{"tool_id": "codex", "package": {"download_url": "https://p/c.msix",
       "sha256": "ab", "file_name": "Codex.msix", "version": "26.1"}}]}})";

// A completed HTTP exchange: curl code 0 with the given status and body.
AttemptResult status(long code, std::string body = "") {
  return AttemptResult{.curl_code = 0, .curl_error = "", .error_buffer = "", .status = code,
                       .body = std::move(body)};
}

// A failed transfer: the curl code with describe_curl_error's text, the raw error buffer kept, and
// no HTTP status.
AttemptResult transfer_error(int code, std::string buffer = "") {
  std::string text = describe_curl_error(code, buffer);
  return AttemptResult{.curl_code = code, .curl_error = text, .error_buffer = std::move(buffer),
                       .status = 0, .body = ""};
}

// A transport double that records each attempt's settings and replays the queued results in order.
class ScriptedTransport final : public Transport {
 public:
  std::deque<AttemptResult> results;
  std::optional<AttemptResult> otherwise;  // once the script is used up
  std::vector<AttemptSettings> seen;

  common::Expected<AttemptResult, std::string> perform(const AttemptSettings& settings) override {
    seen.push_back(settings);
    // With the queue empty and otherwise unset, value() throws bad_optional_access, so a test that
    // scripts too few results fails rather than continuing.
    if (results.empty()) return otherwise.value();
    AttemptResult next = std::move(results.front());
    results.pop_front();
    return next;
  }
};

// Each test gets its own scratch machine, fake clock and log capture. The fake clock records every
// sleep so that delays can be checked as values.
class ConfigFetchTest : public ::testing::Test {
 protected:
  common::Expected<ConfiguredPackage, std::string> fetch(HelperToolKind kind = HelperToolKind::Codex) {
    return fetch_configuration(kUrl, kind, transport_);
  }

  knt::test::ScratchMachine machine_;
  knt::test::ScopedFakeClock clock_;
  knt::test::LogCapture log_{"info"};
  ScriptedTransport transport_;
};

TEST_F(ConfigFetchTest, TransientStatusesRetryAfterOneTwoAndFourSeconds) {
  // Three 503s and then success: the backoff doubles from 1 s, giving 1000, 2000 and 4000 ms.
  transport_.results = {status(503), status(503), status(503), status(200, kCodexReply)};
  auto fetched = fetch();
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->package.file_name, "Codex.msix");
  EXPECT_EQ(clock_->sleeps(), (Sleeps{milliseconds(1000), milliseconds(2000), milliseconds(4000)}));
  ASSERT_EQ(transport_.seen.size(), 4u);
  // The first attempt does not set fresh_connect; the first retry does.
  EXPECT_FALSE(transport_.seen[0].fresh_connect);
  EXPECT_TRUE(transport_.seen[1].fresh_connect);
  EXPECT_EQ(log_.messages_starting("corvanta_helper config_fetch_retry"),
            (std::vector<std::string>{
                "corvanta_helper config_fetch_retry attempt=1 next_attempt=2 "
                "reason=transient_http_status delay_ms=1000 http_status=503",
                "corvanta_helper config_fetch_retry attempt=2 next_attempt=3 "
                "reason=transient_http_status delay_ms=2000 http_status=503",
                "corvanta_helper config_fetch_retry attempt=3 next_attempt=4 "
                "reason=transient_http_status delay_ms=4000 http_status=503"}));
  EXPECT_EQ(log_.messages_starting("corvanta_helper config_fetch url=")[0],
            std::string("corvanta_helper config_fetch url=") + kUrl);
  EXPECT_EQ(log_.messages_starting("corvanta_helper config_fetch_attempt attempt=4 "
                                   "dns_provider=system ssl_revocation=strict").size(), 1u);
  EXPECT_EQ(log_.messages_starting("corvanta_helper config_received version=26.1 "
                                   "file_name=Codex.msix").size(), 1u);
}

// Statuses 408, 429, 500, 502, 503 and 504 are retried until four attempts are spent. 404, 401 and
// 301 end the run at once, even after earlier retries.
TEST_F(ConfigFetchTest, StatusesEndTheRunOnceRetriesAreSpentOrAtOnce) {
  struct Case {
    std::vector<long> statuses;
    const char* failure;
    size_t attempts;
  };
  const Case cases[] = {
      {{503, 503, 503, 503}, "configdata HTTP 503", 4},
      {{429, 500, 504, 408}, "configdata HTTP 408", 4},
      {{404}, "configdata HTTP 404", 1},
      {{502, 401}, "configdata HTTP 401", 2},
      {{301}, "configdata HTTP 301", 1},
  };
  for (const Case& c : cases) {
    // Resetting the transport gives each row an empty script and an empty record.
    transport_ = ScriptedTransport{};
    for (long code : c.statuses) transport_.results.push_back(status(code, "secret body"));
    auto fetched = fetch();
    ASSERT_FALSE(fetched) << c.failure;
    EXPECT_EQ(fetched.error(), c.failure);
    EXPECT_EQ(transport_.seen.size(), c.attempts) << c.failure;
  }
  // Reply bodies from failed statuses must never reach the log.
  EXPECT_EQ(log_.text().find("secret body"), std::string::npos);
}

// The system resolver twice, then each provider twice with a 1 s pause before its second try;
// the tenth failure ends the run.
TEST_F(ConfigFetchTest, ANeverResolvingHostGoesThroughEveryResolver) {
  // Every attempt fails with curl code 6 and the same error buffer.
  transport_.otherwise = transfer_error(6, "Could not resolve host: cfg.corvanta.com");
  auto fetched = fetch();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(),
            "curl perform: [6] Couldn't resolve host name (Could not resolve host: cfg.corvanta.com)");
  // Ten attempts: two on the system resolver, then two on each of four DoH providers.
  ASSERT_EQ(transport_.seen.size(), 10u);
  const std::vector<std::string> labels = {"AliDoH", "DNSPodDoH", "CloudflareDoH", "GoogleDoH"};
  EXPECT_FALSE(transport_.seen[0].doh_provider);
  EXPECT_FALSE(transport_.seen[1].doh_provider);
  for (size_t i = 2; i < 10; ++i) {
    ASSERT_TRUE(transport_.seen[i].doh_provider) << i;
    // The provider index is (i - 2) / 2. For example, attempt index 7 gives 2, which is
    // CloudflareDoH.
    EXPECT_EQ(transport_.seen[i].doh_provider->label, labels[(i - 2) / 2]) << i;
  }
  // Only the second try on each provider waits, so there are four 1 s sleeps in all.
  EXPECT_EQ(clock_->sleeps(), Sleeps(4, milliseconds(1000)));
  const auto retries = log_.messages_starting("corvanta_helper config_fetch_retry");
  ASSERT_EQ(retries.size(), 9u);
  // Ten attempts produce nine retry lines. Switching resolver or provider carries no delay;
  // retrying the same provider waits 1000 ms.
  const std::vector<std::string> reasons = {
      "system_dns_retry delay_ms=0", "doh_fallback delay_ms=0", "doh_retry delay_ms=1000",
      "doh_provider_fallback delay_ms=0", "doh_retry delay_ms=1000",
      "doh_provider_fallback delay_ms=0", "doh_retry delay_ms=1000",
      "doh_provider_fallback delay_ms=0", "doh_retry delay_ms=1000"};
  for (size_t i = 0; i < retries.size(); ++i) {
    EXPECT_NE(retries[i].find("reason=" + reasons[i] + " curl_code=6 error=[6] "),
              std::string::npos) << retries[i];
  }
  // The tenth attempt is logged under the last provider's label.
  EXPECT_EQ(log_.messages_starting("corvanta_helper config_fetch_attempt attempt=10 "
                                   "dns_provider=GoogleDoH ssl_revocation=strict").size(), 1u);
}

TEST_F(ConfigFetchTest, RevocationFailureSwitchesToBestEffortOnceWithoutDelay) {
  const std::string revocation =
      "schannel: next InitializeSecurityContext failed: Unknown error (0x80092012)";
  // Two revocation failures and then success. The first failure switches to best effort at once;
  // the second, already under best effort, is handled as a plain transient error.
  transport_.results = {transfer_error(35, revocation), transfer_error(35, revocation),
                        status(200, kCodexReply)};
  auto fetched = fetch();
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_EQ(transport_.seen.size(), 3u);
  // Once switched on, best effort stays on for every later attempt.
  EXPECT_FALSE(transport_.seen[0].revocation_best_effort);
  EXPECT_TRUE(transport_.seen[1].revocation_best_effort);
  EXPECT_TRUE(transport_.seen[2].revocation_best_effort);
  // The second failure is an ordinary TLS error: a transient retry after 1 s.
  EXPECT_EQ(clock_->sleeps(), Sleeps{milliseconds(1000)});
  const auto retries = log_.messages_starting("corvanta_helper config_fetch_retry");
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_NE(retries[0].find("reason=revocation_unavailable delay_ms=0 curl_code=35"),
            std::string::npos);
  EXPECT_NE(retries[1].find("reason=transient_network_error delay_ms=1000 curl_code=35"),
            std::string::npos);
  EXPECT_EQ(log_.messages_starting("corvanta_helper config_fetch_attempt attempt=2 "
                                   "dns_provider=system ssl_revocation=best_effort").size(), 1u);
}

TEST_F(ConfigFetchTest, NetworkErrorsShareTheTransientBudget) {
  // Curl codes 7, 56 and 28 and a 503 all draw on one budget of four attempts, so the fourth
  // failure ends the run with its own text.
  transport_.results = {transfer_error(7), status(503), transfer_error(56), transfer_error(28)};
  auto fetched = fetch();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "curl perform: [28] Timeout was reached");
  EXPECT_EQ(clock_->sleeps(), (Sleeps{milliseconds(1000), milliseconds(2000), milliseconds(4000)}));

  transport_ = ScriptedTransport{};
  // A certificate problem, curl code 60, is not retried: one attempt and the run ends.
  transport_.results = {transfer_error(60, "SSL certificate problem: unable to get local issuer")};
  fetched = fetch();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(transport_.seen.size(), 1u);
  EXPECT_TRUE(fetched.error().starts_with("curl perform: [60] ")) << fetched.error();
}

TEST_F(ConfigFetchTest, ReplyProblemsEndTheRun) {
  // The first item whose tool_id matches decides even without a package, so the later complete
  // Codex item is never used. An empty sha256 also counts as no entry, a repeated member fails the
  // parse, and a tool_id with a trailing 0xFF byte does not match.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data": {"list": [{"tool_id": "codex"}, {"tool_id": "Codex", "package":
          {"download_url": "u", "sha256": "s"}}]}})",
       "configdata has no codex package entry"},
      {R"({"data": {"list": [{"tool_id": "CODEX", "package": {"download_url": "u", "sha256": ""}}]}})",
       "configdata has no codex package entry"},
      {R"({"data": {"list": [{"tool_id": "codex", "package": {"sha256": "1", "sha256": "2"}}]}})",
       "configdata parse failed: duplicate field `sha256`"},
      {"{\"data\": {\"list\": [{\"tool_id\": \"codex\xff\"}]}}",
       "configdata has no codex package entry"},
  };
  for (const auto& [body, failure] : cases) {
    transport_ = ScriptedTransport{};
    transport_.results = {status(200, body)};
    auto fetched = fetch();
    ASSERT_FALSE(fetched) << body;
    EXPECT_EQ(fetched.error(), failure);
  }
}

// However many items a reply holds, it is read in one pass: a reply of a million items is
// answered with the item or the error that its last item gives.
TEST_F(ConfigFetchTest, AMillionItemReplyIsAnswered) {
  std::string items;
  // 999,999 empty items plus the final item make a million.
  for (int i = 0; i < 999'999; ++i) items += "{},";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"tool_id": "codex", "package": {"download_url": "u", "sha256": "s"}})", ""},
      {R"({"tool_id": "codex", "package": {"sha256": "1", "sha256": "2"}})",
       "configdata parse failed: duplicate field `sha256`"},
  };
  for (const auto& [last, failure] : cases) {
    transport_ = ScriptedTransport{};
    transport_.results = {status(200, R"({"data": {"list": [)" + items + last + "]}}")};
    auto fetched = fetch();
    // An empty failure text marks a row that is expected to succeed.
    if (failure.empty()) {
      ASSERT_TRUE(fetched) << fetched.error();
      EXPECT_EQ(fetched->package.sha256, "s");
    } else {
      ASSERT_FALSE(fetched) << last;
      EXPECT_EQ(fetched.error(), failure);
    }
  }
}

TEST_F(ConfigFetchTest, AnOptionFailureEndsTheRunWithItsText) {
  // perform itself fails here, as when a transfer option cannot be set, and its text becomes the
  // run's error unchanged.
  struct FailingTransport final : Transport {
    common::Expected<AttemptResult, std::string> perform(const AttemptSettings&) override {
      return common::unexpected(std::string("curl url: [3] URL using bad/illegal format"));
    }
  } failing;
  auto fetched = fetch_configuration(kUrl, HelperToolKind::Codex, failing);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "curl url: [3] URL using bad/illegal format");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::config
