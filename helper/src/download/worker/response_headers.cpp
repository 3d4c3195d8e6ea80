/*
 * Reads named values from raw "Name: value" header lines and parses the unsigned decimals,
 * Content-Range values and unsatisfied-range values the response checks rely on.
 */
#include "download/worker/response_headers.h"

#include <sstream>

#include "download/manager/messages.h"
#include "platform/ascii.h"
#include "platform/text.h"

namespace lumivane_lib::download::worker {

namespace {

using platform::text::equal_ignoring_ascii_case;
using platform::text::trim_ascii_space;
using platform::text::with_replacement;

}  // namespace

// Names match ignoring ASCII case up to the first colon, with no trimming of the name; lines
// without a colon are skipped, and the last matching line wins.
std::optional<std::string> find_header(const std::vector<std::string>& lines,
                                       std::string_view name) {
  std::optional<std::string> found;
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (!equal_ignoring_ascii_case(std::string_view(line).substr(0, colon), name)) continue;
    const std::string value = with_replacement(std::string_view(line).substr(colon + 1));
    found = std::string(trim_ascii_space(value));
  }
  return found;
}

// Accepts one optional leading '+' then digits only; the bound test rejects anything above
// UINT64_MAX, so "18446744073709551615" parses and "18446744073709551616" does not, and a lone "+"
// fails.
std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A missing header and an unparsable value both become ContentLengthMissing.
DownloadResult<uint64_t> parse_content_length(const std::optional<std::string>& value) {
  if (value) {
    if (auto number = parse_decimal(trim_ascii_space(*value))) return *number;
  }
  return fail(DownloadError::make(ErrorCode::ContentLengthMissing,
                                  std::string(messages::kNoContentLength)));
}

std::optional<ContentRange> parse_content_range(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view text = trim_ascii_space(*value);
  constexpr std::string_view kPrefix = "bytes ";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = text.substr(0, slash);
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = parse_decimal(range.substr(0, dash));
  auto end = parse_decimal(range.substr(dash + 1));
  auto total = parse_decimal(text.substr(slash + 1));
  if (!start || !end || !total) return std::nullopt;
  return ContentRange{*start, *end, *total};
}

std::optional<uint64_t> parse_unsatisfied_range(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::istringstream words{std::string(*value)};
  std::string unit, range, extra;
  if (!(words >> unit >> range) || (words >> extra)) return std::nullopt;
  if (!equal_ignoring_ascii_case(unit, "bytes") || !range.starts_with("*/")) return std::nullopt;
  return parse_decimal(std::string_view(range).substr(2));
}

}  // namespace lumivane_lib::download::worker
