// URLs as the download engine's log lines show them: no user name, password, query or fragment.
#pragma once

#include <string>
#include <string_view>

namespace lumivane_lib::download::redact {

inline constexpr std::string_view kInvalidUrl = "<invalid-url>";

// Scheme, host, a non-default port and the path, normalised by libcurl's URL parser (scheme
// and host in lower case); "<invalid-url>" when the text is not an absolute URL. Never fails.
std::string redact_url(std::string_view text);

}  // namespace lumivane_lib::download::redact
