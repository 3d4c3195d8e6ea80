// Reading the response headers that the probe and the segment checks rely on: one header's
// value, Content-Length and Content-Range in their strict forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/error/error.h"

namespace lumivane_lib::download::worker {

// The value of the last header line named `name` (ASCII case ignored) among the lines of the
// current response, decoded as UTF-8 with replacement and trimmed.
std::optional<std::string> find_header(const std::vector<std::string>& lines,
                                       std::string_view name);

// An optional "+" and at least one decimal digit, fitting 64 bits; anything else is nothing.
std::optional<uint64_t> parse_decimal(std::string_view text);

// Content-Length by that rule, or "2501 CONTENT_LENGTH_MISSING".
DownloadResult<uint64_t> parse_content_length(const std::optional<std::string>& value);

struct ContentRange {
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
  uint64_t total = 0;
};

// "bytes <start>-<end>/<total>" (lower case, one space), numbers by the decimal rule.
std::optional<ContentRange> parse_content_range(const std::optional<std::string>& value);

// The total of a 416 answer's "bytes */<total>" (two white-space separated words, "bytes" in any
// case), or nothing.
std::optional<uint64_t> parse_unsatisfied_range(const std::optional<std::string>& value);

}  // namespace lumivane_lib::download::worker
