/*
 * Classifies an address string as "ipv4", "ipv6" or neither using strict textual checks, without
 * resolving anything.
 */
#include "download/worker/ip_family.h"

#include <charconv>
#include <vector>

namespace lumivane_lib::download::worker {

namespace {

// Requires exactly four dot-separated decimal parts of one to three digits, each at most 255;
// leading zeros pass, while an empty part, as in "1..2.3" or a trailing dot, fails.
bool is_ipv4(std::string_view text) {
  int octets = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t dot = text.find('.', pos);
    const std::string_view part =
        text.substr(pos, dot == std::string_view::npos ? text.npos : dot - pos);
    if (part.empty() || part.size() > 3) return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
    ++octets;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return octets == 4;
}

bool is_hex_group(std::string_view group) {
  if (group.empty() || group.size() > 4) return false;
  for (char c : group) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Eight groups, or fewer around one "::"; an IPv4 tail counts as two groups. A zone ("%eth0")
// is ignored.
bool is_ipv6(std::string_view text) {
  if (const size_t zone = text.find('%'); zone != std::string_view::npos) {
    text = text.substr(0, zone);
  }
  const size_t gap = text.find("::");
  // A second "::" anywhere after the first makes the address invalid, including ":::".
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  int groups = 0;
  // Counts the groups on one side of "::"; a dotted IPv4 is accepted only as the final group and
  // counts as two.
  auto count = [&](std::string_view side) {
    if (side.empty()) return true;
    size_t pos = 0;
    while (true) {
      const size_t colon = side.find(':', pos);
      const std::string_view group = side.substr(pos, colon == side.npos ? side.npos : colon - pos);
      if (colon == side.npos && group.find('.') != side.npos) {
        if (!is_ipv4(group)) return false;
        groups += 2;
        return true;
      }
      if (!is_hex_group(group)) return false;
      ++groups;
      if (colon == side.npos) return true;
      pos = colon + 1;
    }
  };
  // Without "::" exactly eight groups are needed; with it fewer than eight, so "fe80::1" (two
  // groups) and "::" (none) pass.
  if (gap == std::string_view::npos) return count(text) && groups == 8;
  return count(text.substr(0, gap)) && count(text.substr(gap + 2)) && groups < 8;
}

}  // namespace

std::optional<std::string> ip_family(std::string_view address) {
  if (is_ipv4(address)) return std::string("ipv4");
  // Text without a colon is never classified as IPv6.
  if (address.find(':') != std::string_view::npos && is_ipv6(address)) return std::string("ipv6");
  return std::nullopt;
}

}  // namespace lumivane_lib::download::worker
