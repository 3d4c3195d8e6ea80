/*
 * Builds the config request URL: only the version is percent-encoded, the other query values are
 * numbers or constants, and missing ids get fallbacks.
 */
#include "ai_tools/config/config_request.h"

#include <fmt/format.h>

#include "rjbase/product_hosts.h"

namespace lumivane_lib::ai_tools::config {

// Keeps only A–Z, a–z, 0–9 and - . _ ~; any other byte becomes % plus two upper-case hex digits,
// so a space gives %20.
std::string encode_query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string request_url(const HelperArgs& args, std::string_view host) {
  // union_id below 2 (0, 1 or negative) becomes 1, and app_id below 1 becomes 50. kConfigPath and
  // kKeyName are inserted without encoding.
  const int64_t union_id = args.union_id < 2 ? 1 : args.union_id;
  const int64_t app_id = args.app_id < 1 ? 50 : args.app_id;
  return fmt::format("https://{}{}?union_id={}&version={}&app_id={}&keyname={}", host,
                     kConfigPath, union_id, encode_query_value(args.version), app_id, kKeyName);
}

std::string request_url(const HelperArgs& args) {
  return request_url(args, corvanta::hosts::kConfigServerHost);
}

}  // namespace lumivane_lib::ai_tools::config
