/*
 * Decides what a task does after a DNS lookup fails, using a per-task DnsState and a cooldown map
 * from provider index to the instant it may be used again. initial_dns_state picks the starting
 * position, and on_dns_failure takes the epoch the failed lookup began under and returns a step
 * (stale, retry now, retry after a wait, or exhausted) together with what changed.
 * reset_dns_strategy returns a task to its starting position. The remaining helpers label errors
 * with the mode and provider, and wrap the last DNS error as DnsAllFailed.
 */
#include "download/worker/dns_strategy.h"

#include <fmt/format.h>

#include "download/manager/messages.h"

namespace lumivane_lib::download::worker {

namespace {

// The same short wait for every same-provider retry of one task: its id's bytes summed, mod 251.
std::chrono::milliseconds task_jitter(std::string_view task_id) {
  uint64_t sum = 0;
  for (char c : task_id) sum += static_cast<unsigned char>(c);
  return std::chrono::milliseconds(sum % 251);
}

void use_provider(DnsState& state, uint8_t provider) {
  state.on_doh = true;
  state.provider = provider;
  state.provider_failures = 0;
}

void no_provider_left(DnsState& state) {
  state.on_doh = false;
  state.provider = kNoProvider;
  state.provider_failures = 0;
}

uint8_t saturating_increment(uint8_t value) { return value == UINT8_MAX ? value : value + 1; }

DnsStep switch_to_first(DnsState& state, const ProviderCooldowns& cooldowns, Instant now,
                        DnsStep::Change change) {
  if (auto provider = first_available_provider(cooldowns, now)) {
    use_provider(state, *provider);
    return {DnsStepKind::RetryNow, {}, change};
  }
  no_provider_left(state);
  return {DnsStepKind::Exhausted, {}, DnsStep::Change::None};
}

}  // namespace

// A provider is free when it has no cooldown entry or its deadline has been reached; an equal
// instant counts as free.
std::optional<uint8_t> first_available_provider(const ProviderCooldowns& cooldowns, Instant now,
                                                uint8_t from) {
  for (uint8_t index = from; index < kDohProviders.size(); ++index) {
    auto it = cooldowns.find(index);
    if (it == cooldowns.end() || now >= it->second) return index;
  }
  return std::nullopt;
}

// Only DohOnly starts on a provider; other modes, and DohOnly with every provider cooling down,
// keep the default-constructed state.
DnsState initial_dns_state(DnsMode mode, const ProviderCooldowns& cooldowns, Instant now) {
  DnsState state;
  if (mode == DnsMode::DohOnly) {
    if (auto provider = first_available_provider(cooldowns, now)) use_provider(state, *provider);
  }
  return state;
}

DnsStep on_dns_failure(DnsState& state, DnsMode mode, ProviderCooldowns& cooldowns, Instant now,
                       uint64_t failed_epoch, std::string_view task_id) {
  // A report from an older epoch is stale; each accepted failure bumps the epoch, so a second
  // report from the same lookup is ignored.
  if (failed_epoch != state.epoch) return {DnsStepKind::Stale, {}, DnsStep::Change::None};
  ++state.epoch;
  state.wait_deadline.reset();
  if (state.on_doh) {
    // The count saturates at 255, so it can never wrap back to 1 and trigger another same-provider
    // retry.
    state.provider_failures = saturating_increment(state.provider_failures);
    if (state.provider_failures == 1) {
      return {DnsStepKind::RetryAfter, task_jitter(task_id), DnsStep::Change::None};
    }
    // On a second failure the provider cools down, and only providers after it are searched;
    // earlier ones are not revisited here even if their cooldown has ended.
    cooldowns.insert_or_assign(state.provider, now + kProviderCooldown);
    if (state.provider + 1 < static_cast<int>(kDohProviders.size())) {
      if (auto next = first_available_provider(cooldowns, now, state.provider + 1)) {
        use_provider(state, *next);
        return {DnsStepKind::RetryNow, {}, DnsStep::Change::ProviderChanged};
      }
    }
    no_provider_left(state);
    return {DnsStepKind::Exhausted, {}, DnsStep::Change::None};
  }
  // DohOnly off a provider means none was free before; the search starts again at the first
  // provider.
  if (mode == DnsMode::DohOnly) {
    return switch_to_first(state, cooldowns, now, DnsStep::Change::None);
  }
  // Auto and System retry the system resolver once; on the second failure System gives up, while
  // Auto moves to the first free DoH provider and reports StrategyChanged.
  state.system_failures = saturating_increment(state.system_failures);
  if (state.system_failures == 1) return {DnsStepKind::RetryNow, {}, DnsStep::Change::None};
  if (mode == DnsMode::System) return {DnsStepKind::Exhausted, {}, DnsStep::Change::None};
  return switch_to_first(state, cooldowns, now, DnsStep::Change::StrategyChanged);
}

// Failure counts and the wait deadline are cleared but the epoch is kept, so failures from lookups
// started before the reset still match.
void reset_dns_strategy(DnsState& state, DnsMode mode, const ProviderCooldowns& cooldowns,
                        Instant now) {
  if (mode == DnsMode::DohOnly) {
    if (auto provider = first_available_provider(cooldowns, now)) {
      use_provider(state, *provider);
    } else {
      no_provider_left(state);
    }
  } else {
    no_provider_left(state);
  }
  state.system_failures = 0;
  state.provider_failures = 0;
  state.wait_deadline.reset();
}

bool is_dns_error(ErrorCode code) {
  return code == ErrorCode::SystemDnsFailed || code == ErrorCode::DohDnsFailed;
}

// Clears doh_provider when no valid provider is given, unlike annotate_dns_error, which keeps an
// existing label.
void set_dns_details(DownloadError& error, DnsMode mode, std::optional<uint8_t> provider) {
  error.details.dns_mode = std::string(dns_mode_text(mode));
  if (provider && *provider < kDohProviders.size()) {
    error.details.doh_provider = std::string(kDohProviders[*provider].label);
  } else {
    error.details.doh_provider.reset();
  }
}

void annotate_dns_error(DownloadError& error, DnsMode mode, std::optional<uint8_t> provider) {
  if (provider && *provider < kDohProviders.size()) {
    error.details.doh_provider = std::string(kDohProviders[*provider].label);
  }
  // A system-DNS failure that ends up with a provider label is reported as DohDnsFailed.
  if (error.code == ErrorCode::SystemDnsFailed && error.details.doh_provider) {
    error.code = ErrorCode::DohDnsFailed;
  }
  error.details.dns_mode = std::string(dns_mode_text(mode));
}

// Starts from a copy of the last DNS error so its details carry over, then replaces code, message
// and retryable and puts the last error's code and message in front of its source.
DownloadError dns_all_failed(const DownloadError& previous) {
  DownloadError error = previous;
  error.code = ErrorCode::DnsAllFailed;
  error.message = std::string(messages::kDnsAllFailed);
  error.retryable = true;
  error.details.source =
      previous.details.source
          ? fmt::format("last DNS error {}: {}; source: {}", previous.code_text(), previous.message,
                        *previous.details.source)
          : fmt::format("last DNS error {}: {}", previous.code_text(), previous.message);
  return error;
}

}  // namespace lumivane_lib::download::worker
