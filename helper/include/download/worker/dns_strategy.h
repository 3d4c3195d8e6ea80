// Which name resolver a task uses next after a resolution failure: the system resolver, then
// the DNS-over-HTTPS providers in table order, each tried twice (the second time after a short
// fixed wait) before it cools down for ten minutes. Pure state changes over a task's DNS state
// and the worker's cool-down map, so tests drive them without a network.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "download/worker/config.h"
#include "download/error/error.h"

namespace lumivane_lib::download::worker {

using Instant = std::chrono::steady_clock::time_point;

// Provider index meaning "none left".
inline constexpr uint8_t kNoProvider = 4;
inline constexpr std::chrono::seconds kProviderCooldown{600};

struct DnsState {
  bool on_doh = false;
  uint8_t provider = kNoProvider;
  uint8_t system_failures = 0;
  uint8_t provider_failures = 0;
  // Every transfer records the epoch it started under; a failure of an older epoch does not
  // move the strategy again.
  uint64_t epoch = 0;
  // No segment or probe of the task starts before this instant.
  std::optional<Instant> wait_deadline;
};

// provider index -> cooling down until
using ProviderCooldowns = std::map<uint8_t, Instant>;

enum class DnsStepKind { RetryNow, RetryAfter, Stale, Exhausted };

struct DnsStep {
  DnsStepKind kind = DnsStepKind::Exhausted;
  std::chrono::milliseconds delay{0};  // RetryAfter only
  // A resolver switch to log: "dns_strategy_changed" (from the system resolver) or
  // "doh_provider_changed" (to the next provider), with the new provider.
  enum class Change { None, StrategyChanged, ProviderChanged } change = Change::None;
};

// The initial state of a task: the system resolver, or the first available provider in mode
// doh_only (none when all cool down).
DnsState initial_dns_state(DnsMode mode, const ProviderCooldowns& cooldowns, Instant now);

// One failure of a transfer started under `failed_epoch`. Stale for an older epoch; otherwise
// the epoch rises, the wait deadline is cleared and the strategy steps.
DnsStep on_dns_failure(DnsState& state, DnsMode mode, ProviderCooldowns& cooldowns, Instant now,
                       uint64_t failed_epoch, std::string_view task_id);

// Back to the start of the strategy after every resolver failed.
void reset_dns_strategy(DnsState& state, DnsMode mode, const ProviderCooldowns& cooldowns,
                        Instant now);

// The first provider from `from` on that is not cooling down.
std::optional<uint8_t> first_available_provider(const ProviderCooldowns& cooldowns, Instant now,
                                                uint8_t from = 0);

bool is_dns_error(ErrorCode code);

// dns_mode and doh_provider details (the provider's label while one is in use).
void set_dns_details(DownloadError& error, DnsMode mode, std::optional<uint8_t> provider);

// The DNS details; a 2001 that happened through a provider becomes 2002.
void annotate_dns_error(DownloadError& error, DnsMode mode, std::optional<uint8_t> provider);

// "2003 DNS_ALL_FAILED" carrying the previous error's details and, in its source, its code and
// message.
DownloadError dns_all_failed(const DownloadError& previous);

}  // namespace lumivane_lib::download::worker
