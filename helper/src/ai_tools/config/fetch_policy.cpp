/*
 * Decides whether a failed config fetch is retried and after what delay, keeping its counters in
 * the caller's FetchState across attempts; nullopt means stop. HTTP statuses and network errors
 * share one transient budget, while resolver failures move from the system resolver to each
 * DNS-over-HTTPS provider in turn.
 */
#include "ai_tools/config/fetch_policy.h"

#include <curl/curl.h>

namespace lumivane_lib::ai_tools::config {
namespace {

using std::chrono::milliseconds;

// 1 s, 2 s, 4 s: two to the power of the retries spent so far.
std::optional<RetryDecision> transient(FetchState& state, std::string_view reason) {
  // The count is checked before it grows, so the largest shift is kMaxTransientRetries minus one.
  if (state.transient_retries >= kMaxTransientRetries) return std::nullopt;
  const milliseconds delay{1000LL << state.transient_retries};
  ++state.transient_retries;
  return RetryDecision{reason, delay};
}

// Counters stop at 255 so they cannot wrap. The first system failure retries at once and the
// second turns DNS-over-HTTPS on at provider 0. Each provider gets one retry after 1 s; its second
// failure moves on, and the last provider's second failure ends retrying.
std::optional<RetryDecision> resolve_failed(FetchState& state) {
  if (!state.doh_on) {
    if (state.system_resolver_failures < 255) ++state.system_resolver_failures;
    if (state.system_resolver_failures == 1) return RetryDecision{"system_dns_retry", {}};
    state.doh_on = true;
    state.provider = 0;
    state.provider_failures = 0;
    return RetryDecision{"doh_fallback", {}};
  }
  if (state.provider_failures < 255) ++state.provider_failures;
  if (state.provider_failures == 1) return RetryDecision{"doh_retry", milliseconds(1000)};
  if (state.provider + 1 >= kProviderCount) return std::nullopt;
  ++state.provider;
  state.provider_failures = 0;
  return RetryDecision{"doh_provider_fallback", {}};
}

}  // namespace

std::optional<RetryDecision> retry_for_status(FetchState& state, long status) {
  switch (status) {
    case 408: case 429: case 500: case 502: case 503: case 504:
      return transient(state, "transient_http_status");
    default:
      return std::nullopt;
  }
}

std::optional<RetryDecision> retry_for_transfer_error(FetchState& state, int curl_code,
                                                      bool has_error_text,
                                                      bool revocation_unavailable) {
  // Checked before the curl code: the first revocation failure that has error text switches to
  // best-effort revocation once and retries without delay.
  if (!state.revocation_best_effort && has_error_text && revocation_unavailable) {
    state.revocation_best_effort = true;
    return RetryDecision{"revocation_unavailable", {}};
  }
  switch (curl_code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return transient(state, "transient_network_error");
    case CURLE_COULDNT_RESOLVE_HOST:
      return resolve_failed(state);
    default:
      return std::nullopt;
  }
}

}  // namespace lumivane_lib::ai_tools::config
