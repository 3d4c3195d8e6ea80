/*
 * Turns HTTP statuses and curl result codes into DownloadError values with a code and a retry
 * flag, and parses Retry-After headers. Each public builder classifies its input with a private
 * switch, formats a message and fills the detail fields that callers can inspect.
 */
#include "download/error/error_mapping.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>

#include "download/network/revocation.h"
#include "platform/ascii.h"

namespace lumivane_lib::download::error {

namespace {

struct StatusClass {
  ErrorCode code;
  bool retryable;
};

// Listed statuses get fixed answers. Any other 5xx, e.g. 507, is a non-retryable server error, and
// everything else, including 2xx and 3xx, is an unexpected status.
StatusClass classify_status(uint32_t status) {
  switch (status) {
    case 401: return {ErrorCode::HttpUnauthorized, false};
    case 403: return {ErrorCode::HttpForbidden, false};
    case 404: return {ErrorCode::HttpNotFound, false};
    // Request timeout and too-early stay HttpUnexpectedStatus but may be retried.
    case 408:
    case 425: return {ErrorCode::HttpUnexpectedStatus, true};
    case 429: return {ErrorCode::HttpRateLimited, true};
    case 500:
    case 502:
    case 503:
    case 504: return {ErrorCode::HttpServerError, true};
    default: break;
  }
  if (status >= 500 && status <= 599) return {ErrorCode::HttpServerError, false};
  return {ErrorCode::HttpUnexpectedStatus, false};
}

// Unlisted curl codes fall to a non-retryable TransferFailed, unlike the listed transfer errors,
// which are retryable. CURLE_OPERATION_TIMEDOUT is always reported as ConnectTimeout.
StatusClass classify_curl(int result) {
  switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS: return {ErrorCode::RedirectRejected, false};
    case CURLE_COULDNT_RESOLVE_HOST: return {ErrorCode::SystemDnsFailed, true};
    case CURLE_COULDNT_CONNECT: return {ErrorCode::ConnectFailed, true};
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM: return {ErrorCode::TransferFailed, true};
    case CURLE_OPERATION_TIMEDOUT: return {ErrorCode::ConnectTimeout, true};
    case CURLE_RANGE_ERROR: return {ErrorCode::RangeUnsupported, false};
    case CURLE_SSL_CONNECT_ERROR: return {ErrorCode::TlsHandshakeFailed, true};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return {ErrorCode::ConnectionReset, true};
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION: return {ErrorCode::TlsCertInvalid, false};
    default: return {ErrorCode::TransferFailed, false};
  }
}

}  // namespace

// Accepts only a whole number of seconds, with an optional plus sign and surrounding ASCII spaces.
// A date, a negative value or a number too large for uint64_t gives nullopt. Valid values are
// capped, e.g. " 120 " gives the smaller of 120 and kRetryAfterCapSeconds.
std::optional<uint64_t> parse_retry_after(std::string_view value) {
  std::string_view digits = platform::text::trim_ascii_space(value);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return std::min(seconds, kRetryAfterCapSeconds);
}

DownloadError http_status_error(uint32_t status, std::optional<std::string_view> retry_after) {
  const StatusClass kind = classify_status(status);
  DownloadError error =
      DownloadError::make(kind.code, fmt::format("HTTP status {}", status), kind.retryable);
  error.details.http_status = status;
  // Retry-After is read only for 429 and 503; other statuses leave retry_after_s unset even when
  // the header was given.
  if ((status == 429 || status == 503) && retry_after) {
    error.details.retry_after_s = parse_retry_after(*retry_after);
  }
  return error;
}

DownloadError curl_error(int curl_result, std::string_view error_buffer) {
  const StatusClass kind = classify_curl(curl_result);
  const char* text = curl_easy_strerror(static_cast<CURLcode>(curl_result));
  // The message has the form [code] text, with the error buffer appended in parentheses when it is
  // not empty. The same string goes to message, curl_message and source.
  std::string message = error_buffer.empty()
                            ? fmt::format("[{}] {}", curl_result, text)
                            : fmt::format("[{}] {} ({})", curl_result, text, error_buffer);
  DownloadError error = DownloadError::make(kind.code, message, kind.retryable);
  error.details.curl_code = curl_result;
  error.details.curl_message = message;
  error.details.source = message;
  // Scans the whole message with is_revocation_unavailable. When that yields a code, the code and
  // its name are recorded as the OS error; the error code and retry flag stay unchanged.
  if (auto hresult = network::is_revocation_unavailable(message)) {
    error.details.os_error = static_cast<int32_t>(*hresult);
    error.details.os_message = std::string(network::revocation_error_name(*hresult));
  }
  return error;
}

}  // namespace lumivane_lib::download::error
