/*
 * Reduces a URL to a form fit for logs. It parses the text with libcurl's URL API and strips user
 * name, password and login options. It lowercases the host, drops the query and fragment, and
 * renders the result without a default port. Any failure along the way, such as an embedded NUL, a
 * parse error or a refused edit, yields kInvalidUrl, so the input text itself is never returned.
 */
#include "download/network/redact.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "platform/paths.h"

namespace lumivane_lib::download::redact {

namespace {

// Any scheme parses; spaces and bytes beyond ASCII in the path are percent-encoded, as a browser
// would send them.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Returns nullopt when the part is absent or cannot be read; the libcurl-allocated text is freed
// after it is copied.
std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
  CurlText owned(raw);
  return std::string(owned.get());
}

// Removes the user information (user name, password and login options) of a URL with a host.
bool drop_user_info(CURLU* url) {
  auto scheme = get_part(url, CURLUPART_SCHEME, 0);
  // File URLs and URLs without a readable scheme are left unchanged and count as success.
  if (!scheme || *scheme == "file") return true;
  // Without a host there is no user information to strip.
  if (!get_part(url, CURLUPART_HOST, 0)) return true;
  return curl_url_set(url, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
         curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
         curl_url_set(url, CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK;
}

bool lower_case_host(CURLU* url) {
  auto host = get_part(url, CURLUPART_HOST, 0);
  if (!host) return true;
  const std::string lower = platform::path::ascii_lower(*host);
  // The URL is written back only when lowering actually changed the host.
  return lower == *host || curl_url_set(url, CURLUPART_HOST, lower.c_str(), 0) == CURLUE_OK;
}

}  // namespace

std::string redact_url(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return std::string(kInvalidUrl);
  const std::string input(text);
  // A NUL would cut c_str() short, so such text is refused before parsing.
  if (input.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, input.c_str(), kParseFlags) != CURLUE_OK) {
    return std::string(kInvalidUrl);
  }
  if (!drop_user_info(url.get()) || !lower_case_host(url.get()) ||
      curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return std::string(kInvalidUrl);
  }
  auto rendered = get_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  return rendered ? *rendered : std::string(kInvalidUrl);
}

}  // namespace lumivane_lib::download::redact
