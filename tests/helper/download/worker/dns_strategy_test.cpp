// The name-resolution strategy: system resolver, then the DoH providers in order with one
// delayed retry each and a ten-minute cool-down, stale failures, and the 2003 rewrite.
#include "download/worker/dns_strategy.h"

#include <gtest/gtest.h>

namespace lumivane_lib::download::worker {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// now_ is fixed, so the cool-down deadlines can be compared exactly. fail passes the current
// epoch, so its failures are never stale, and it always uses the task id "dl-1-1", so the jitter
// is the same on every call.
class DnsStrategyTest : public ::testing::Test {
 protected:
  // One failure of a transfer started under the current epoch.
  DnsStep fail(DnsMode mode) {
    return on_dns_failure(state_, mode, cooldowns_, now_, state_.epoch, "dl-1-1");
  }

  Instant now_{seconds(36000)};
  DnsState state_;
  ProviderCooldowns cooldowns_;
};

TEST_F(DnsStrategyTest, AutoWalksFromTheSystemResolverThroughEveryProvider) {
  // The first system failure retries the system resolver at once.
  DnsStep step = fail(DnsMode::Auto);
  EXPECT_EQ(step.kind, DnsStepKind::RetryNow);
  EXPECT_FALSE(state_.on_doh);

  // The second system failure switches Auto to DoH, starting at the first provider that is not
  // cooling down.
  step = fail(DnsMode::Auto);
  EXPECT_EQ(step.kind, DnsStepKind::RetryNow);
  EXPECT_EQ(step.change, DnsStep::Change::StrategyChanged);
  EXPECT_TRUE(state_.on_doh);
  EXPECT_EQ(state_.provider, 0);  // AliDoH

  for (uint8_t provider = 0; provider < 4; ++provider) {
    // Each provider's first failure schedules one delayed retry on the same provider.
    step = fail(DnsMode::Auto);
    EXPECT_EQ(step.kind, DnsStepKind::RetryAfter);
    // The task's fixed jitter: the sum of "dl-1-1"'s bytes mod 251.
    EXPECT_EQ(step.delay, milliseconds((100 + 108 + 45 + 49 + 45 + 49) % 251));
    EXPECT_EQ(state_.provider, provider);

    // The provider's second failure cools it down for 600 s and moves to the next provider. After
    // the fourth provider nothing is left, so the strategy is Exhausted and it leaves DoH.
    step = fail(DnsMode::Auto);
    EXPECT_EQ(cooldowns_.at(provider), now_ + seconds(600));
    if (provider < 3) {
      EXPECT_EQ(step.kind, DnsStepKind::RetryNow);
      EXPECT_EQ(step.change, DnsStep::Change::ProviderChanged);
      EXPECT_EQ(state_.provider, provider + 1);
    } else {
      EXPECT_EQ(step.kind, DnsStepKind::Exhausted);
      EXPECT_FALSE(state_.on_doh);
      EXPECT_EQ(state_.provider, kNoProvider);
    }
  }
  // A reset puts the state back on the system resolver with no failures and no wait deadline.
  reset_dns_strategy(state_, DnsMode::Auto, cooldowns_, now_);
  EXPECT_FALSE(state_.on_doh);
  EXPECT_EQ(state_.system_failures, 0);
  EXPECT_FALSE(state_.wait_deadline);
}

TEST_F(DnsStrategyTest, SystemModeGivesUpAtTheSecondFailure) {
  EXPECT_EQ(fail(DnsMode::System).kind, DnsStepKind::RetryNow);
  EXPECT_EQ(fail(DnsMode::System).kind, DnsStepKind::Exhausted);
  // System mode never reaches a provider, so it cools none down.
  EXPECT_TRUE(cooldowns_.empty());
}

TEST_F(DnsStrategyTest, AFailureOfAnOlderEpochIsStaleAndMovesNothing) {
  const uint64_t old_epoch = state_.epoch;
  // This counted failure moves the epoch on, so a failure that still carries old_epoch is Stale
  // and leaves the failure counts unchanged.
  EXPECT_EQ(fail(DnsMode::Auto).kind, DnsStepKind::RetryNow);
  const DnsState before = state_;
  const DnsStep stale = on_dns_failure(state_, DnsMode::Auto, cooldowns_, now_, old_epoch, "t");
  EXPECT_EQ(stale.kind, DnsStepKind::Stale);
  EXPECT_EQ(state_.epoch, before.epoch);
  EXPECT_EQ(state_.system_failures, before.system_failures);
}

TEST_F(DnsStrategyTest, ATaskThatNeedsDohWhileAliCoolsDownStartsAtDnsPod) {
  // Provider 0 cools down until now_ + 600 s, so both a new DohOnly state and the Auto switch to
  // DoH start at provider 1.
  cooldowns_[0] = now_ + seconds(600);
  EXPECT_EQ(initial_dns_state(DnsMode::DohOnly, cooldowns_, now_).provider, 1);
  fail(DnsMode::Auto);
  const DnsStep step = fail(DnsMode::Auto);
  EXPECT_EQ(step.change, DnsStep::Change::StrategyChanged);
  EXPECT_EQ(state_.provider, 1);
  // Once the cool-down has passed, AliDoH counts again.
  EXPECT_EQ(first_available_provider(cooldowns_, now_ + seconds(600)), 0);
}

TEST_F(DnsStrategyTest, DohOnlyUsesProvidersOnlyAndWaitsWhenAllCoolDown) {
  state_ = initial_dns_state(DnsMode::DohOnly, cooldowns_, now_);
  EXPECT_TRUE(state_.on_doh);
  EXPECT_EQ(state_.provider, 0);
  for (uint8_t i = 0; i < 4; ++i) cooldowns_[i] = now_ + seconds(60);
  state_ = {};
  // With all four providers cooling down, a fresh state fails straight to Exhausted.
  EXPECT_EQ(fail(DnsMode::DohOnly).kind, DnsStepKind::Exhausted);
  reset_dns_strategy(state_, DnsMode::DohOnly, cooldowns_, now_);
  EXPECT_FALSE(state_.on_doh);
  EXPECT_EQ(state_.provider, kNoProvider);
}

TEST(DnsErrors, ASystemFailureThroughAProviderIsReportedAsDohFailure) {
  DownloadError error = DownloadError::make(ErrorCode::SystemDnsFailed, "[6] no", true);
  // With a provider given, a system failure is recoded as a DoH failure and tagged with the
  // provider's name and the mode's text. Without a provider the code stays as it was.
  annotate_dns_error(error, DnsMode::Auto, uint8_t{1});
  EXPECT_EQ(error.code, ErrorCode::DohDnsFailed);
  EXPECT_EQ(error.details.doh_provider, "DNSPodDoH");
  EXPECT_EQ(error.details.dns_mode, "auto");

  DownloadError plain = DownloadError::make(ErrorCode::SystemDnsFailed, "[6] no", true);
  annotate_dns_error(plain, DnsMode::System, std::nullopt);
  EXPECT_EQ(plain.code, ErrorCode::SystemDnsFailed);
  EXPECT_FALSE(plain.details.doh_provider);
  EXPECT_TRUE(is_dns_error(ErrorCode::DohDnsFailed));
  EXPECT_FALSE(is_dns_error(ErrorCode::DnsAllFailed));
}

TEST(DnsErrors, AllFailedKeepsDetailsAndNamesTheLastError) {
  DownloadError last = DownloadError::make(ErrorCode::DohDnsFailed, "[6] Could not resolve", false);
  last.details.doh_provider = "GoogleDoH";
  // The combined error is retryable even though the last error was not.
  DownloadError all = dns_all_failed(last);
  EXPECT_EQ(all.code, ErrorCode::DnsAllFailed);
  EXPECT_EQ(all.message, "system DNS and all configured DoH providers failed");
  EXPECT_TRUE(all.retryable);
  EXPECT_EQ(all.details.doh_provider, "GoogleDoH");
  EXPECT_EQ(all.details.source, "last DNS error 2002 DOH_DNS_FAILED: [6] Could not resolve");
  // An existing source is appended after "; source: ".
  last.details.source = "resolver said no";
  EXPECT_EQ(dns_all_failed(last).details.source,
            "last DNS error 2002 DOH_DNS_FAILED: [6] Could not resolve; source: resolver said no");
}

}  // namespace
}  // namespace lumivane_lib::download::worker
