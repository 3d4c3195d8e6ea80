/*
 * Turns dotted version text into a numeric Version and compares two of them part by part, so that
 * "10.10" sorts after "10.9" by number rather than by characters.
 */
#include "ai_tools/codex/preflight/versions.h"

#include <charconv>

namespace lumivane_lib::ai_tools::codex::preflight {

// Allows one leading plus sign, then requires all of the remaining text to be decimal digits that
// fit in 32 bits; on failure, out keeps its old value.
bool parse_u32(std::string_view text, uint32_t& out) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = value;
  return true;
}

// A piece that does not parse stays 0, parts missing from the text stay 0, and text beyond the
// last part is ignored; for example, "10.x" gives 10 followed by zeros.
Version parse_version(std::string_view text) {
  Version version{};
  for (size_t part = 0; part < version.size(); ++part) {
    const size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    uint32_t value = 0;
    if (parse_u32(piece, value)) version[part] = value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return version;
}

// Returns -1, 0 or 1 from the first part that differs; missing parts count as 0, so "1.2" and
// "1.2.0" compare equal.
int compare_versions(std::string_view a, std::string_view b) {
  const Version left = parse_version(a);
  const Version right = parse_version(b);
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace lumivane_lib::ai_tools::codex::preflight
