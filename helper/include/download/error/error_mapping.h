// Turning what libcurl and HTTP servers say into `DownloadError` values: the code, the retry
// flag and the details of each libcurl result and HTTP status.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "download/error/error.h"

namespace lumivane_lib::download::error {

// The most a Retry-After header may ask the engine to wait, in seconds.
inline constexpr uint64_t kRetryAfterCapSeconds = 300;

// A Retry-After value in plain decimal seconds (white space around it and one leading "+"
// allowed, no overflow), capped at 300; an HTTP date or any other form gives nothing.
std::optional<uint64_t> parse_retry_after(std::string_view value);

// "HTTP status {}" with the code and retry flag of the status; 429 and 503 also take the
// Retry-After value when there is one.
DownloadError http_status_error(uint32_t status, std::optional<std::string_view> retry_after);

// The libcurl mapping: "[{code}] {libcurl's text}" plus " ({error buffer})" when the transfer
// left one; curl_code, curl_message and source are set, and a certificate-revocation check that
// could not run also sets os_error and os_message.
DownloadError curl_error(int curl_result, std::string_view error_buffer);

}  // namespace lumivane_lib::download::error
