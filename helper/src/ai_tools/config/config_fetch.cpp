/*
 * Fetches the configuration reply through a Transport, retrying as the fetch policy directs, and
 * turns the final reply into the chosen package for one tool. Each round builds AttemptSettings
 * from FetchState, performs one transfer, and asks retry_for_transfer_error or retry_for_status
 * whether to retry and how long to pause. A transfer error the policy will not retry ends as its
 * curl message, and any other unretried reply is read as the answer. The second overload supplies
 * a curl transport and the URL built from the helper's arguments.
 */
#include "ai_tools/config/config_fetch.h"

#include <fmt/format.h>

#include <limits>

#include "ai_tools/config/config_choice.h"
#include "ai_tools/config/config_log.h"
#include "ai_tools/config/config_reply.h"
#include "ai_tools/config/config_request.h"
#include "ai_tools/config/fetch_policy.h"
#include "common/unicode.h"
#include "download/network/revocation.h"
#include "platform/clock.h"

namespace lumivane_lib::ai_tools::config {
namespace {

AttemptSettings settings_for(const std::string& url, const FetchState& state,
                             const std::array<download::worker::RoutedProvider, 4>& providers) {
  // Attempt numbers above 1 ask for a fresh connection, so a retry does not reuse the connection
  // that just failed.
  AttemptSettings settings{.url = url,
                           .fresh_connect = state.attempt > 1,
                           .revocation_best_effort = state.revocation_best_effort,
                           .doh_provider = std::nullopt};
  // With DoH off, the provider stays empty, and the log line calls this "system".
  if (state.doh_on) settings.doh_provider = providers[state.provider];
  return settings;
}

void log_attempt(const FetchState& state,
                 const std::array<download::worker::RoutedProvider, 4>& providers) {
  log().info("corvanta_helper config_fetch_attempt attempt={} dns_provider={} ssl_revocation={}",
             state.attempt, state.doh_on ? providers[state.provider].label : "system",
             state.revocation_best_effort ? "best_effort" : "strict");
}

// Stops at the largest value instead of wrapping to 0, so a very late attempt still counts as a
// retry.
uint32_t next_attempt(uint32_t attempt) {
  return attempt == std::numeric_limits<uint32_t>::max() ? attempt : attempt + 1;
}

// A zero or negative delay retries at once without sleeping.
void pause(std::chrono::milliseconds delay) {
  if (delay.count() > 0) platform::clock().sleep_for(delay);
}

// The reply of a completed transfer with a 2xx status, as the tool's package.
common::Expected<ConfiguredPackage, std::string> read_reply(const AttemptResult& result,
                                                            HelperToolKind kind) {
  // Any status outside 200 to 299, for example 304, becomes an error naming it; statuses the
  // policy retries never reach here.
  if (result.status < 200 || result.status > 299) {
    return common::unexpected(fmt::format("configdata HTTP {}", result.status));
  }
  const std::string text = common::from_scalar_values(common::to_scalar_values(result.body));
  // Only the item the choice takes is kept, so a reply of millions of items holds no more memory
  // than one of a few.
  auto response = parse_config_response(
      text, [kind](std::string_view tool_id) { return matches_display_name(kind, tool_id); });
  if (!response) {
    return common::unexpected("configdata parse failed: " + response.error());
  }
  return choose_item(*response, kind);
}

}  // namespace

common::Expected<ConfiguredPackage, std::string> fetch_configuration(const std::string& url,
                                                                     HelperToolKind kind,
                                                                     Transport& transport) {
  log().info("corvanta_helper config_fetch url={}", url);
  const auto providers = download::worker::route_providers();
  FetchState state;
  // No attempt limit is kept here: the loop ends only when the transport fails, the policy
  // declines a retry, or a reply is read.
  for (;;) {
    log_attempt(state, providers);
    auto performed = transport.perform(settings_for(url, state, providers));
    // A failure of the transport itself, as opposed to a transfer that reports a curl error, is
    // returned at once without asking the policy.
    if (!performed) return common::unexpected(std::move(performed.error()));
    const AttemptResult& result = *performed;
    const uint32_t attempt = state.attempt;

    if (result.curl_code != 0) {
      // The policy is told whether the error buffer names an unavailable revocation check and
      // whether the buffer has any text, which lets it change the revocation mode or DNS route for
      // the next attempt.
      const bool revocation =
          download::network::is_revocation_unavailable(result.error_buffer).has_value();
      auto retry = retry_for_transfer_error(state, result.curl_code, !result.error_buffer.empty(),
                                            revocation);
      // The returned message uses curl_error, not the error buffer.
      if (!retry) return common::unexpected("curl perform: " + result.curl_error);
      // attempt was saved before the increment, so the log line shows both the failed attempt and
      // the next one.
      state.attempt = next_attempt(attempt);
      log().warn(
          "corvanta_helper config_fetch_retry attempt={} next_attempt={} reason={} delay_ms={} "
          "curl_code={} error={}",
          attempt, state.attempt, retry->reason, retry->delay.count(), result.curl_code,
          result.curl_error);
      pause(retry->delay);
      continue;
    }
    // Reached only when the transfer itself completed, so only the HTTP status remains to be
    // judged.
    if (auto retry = retry_for_status(state, result.status)) {
      state.attempt = next_attempt(attempt);
      log().warn(
          "corvanta_helper config_fetch_retry attempt={} next_attempt={} reason={} delay_ms={} "
          "http_status={}",
          attempt, state.attempt, retry->reason, retry->delay.count(), result.status);
      pause(retry->delay);
      continue;
    }
    return read_reply(result, kind);
  }
}

common::Expected<ConfiguredPackage, std::string> fetch_configuration(const HelperArgs& args) {
  // A new curl transport is made for each fetch, so no connection state carries over between
  // fetches.
  CurlTransport transport;
  return fetch_configuration(request_url(args), args.tool, transport);
}

}  // namespace lumivane_lib::ai_tools::config
