// When the configuration request tries again: the fetch state of one run and the rules that
// move it. Resolver and revocation settings only move forward; a run makes at most 14 attempts
// (2 system-resolver and 8 provider resolve failures, 3 transient retries, 1 revocation switch).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivane_lib::ai_tools::config {

inline constexpr uint8_t kMaxTransientRetries = 3;
inline constexpr uint8_t kProviderCount = 4;

struct FetchState {
  uint32_t attempt = 1;
  bool revocation_best_effort = false;
  uint8_t system_resolver_failures = 0;
  bool doh_on = false;
  uint8_t provider = 0;
  uint8_t provider_failures = 0;
  uint8_t transient_retries = 0;
};

struct RetryDecision {
  std::string_view reason;
  std::chrono::milliseconds delay{0};
};

// A status of 408, 429, 500, 502, 503 or 504 while retries are left: "transient_http_status"
// after 1, 2, then 4 seconds. Nothing otherwise (the status is then judged like any other).
std::optional<RetryDecision> retry_for_status(FetchState& state, long status);

// A failed transfer, by its libcurl error number and error-buffer text; nothing means the run
// fails. `revocation_unavailable` is the revocation test's verdict on the error-buffer text.
std::optional<RetryDecision> retry_for_transfer_error(FetchState& state, int curl_code,
                                                      bool has_error_text,
                                                      bool revocation_unavailable);

}  // namespace lumivane_lib::ai_tools::config
