// Log-safe values: every value a log line takes from outside the helper (a server's reply, a file,
// an operating-system message) goes through sanitize_field, so one event stays one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivane_lib::logging {

inline constexpr size_t kFieldLimit = 4096;

// A log-safe copy: invalid UTF-8 becomes U+FFFD; at most 4,096 characters, then
// "...[truncated]"; tab, line feed and carriage return become a blank; other characters below
// U+0020 and U+007F to U+009F become "?".
std::string sanitize_field(std::string_view text);

}  // namespace lumivane_lib::logging
