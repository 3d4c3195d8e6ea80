// The ASCII character rules of protocol text (HTTP headers, URLs, hex digests): white space,
// trimming and case folding of the 7-bit letters only. Part of the text facility (text.h holds
// the UTF-8, UTF-16 and code-page conversions).
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::text {

// Space, tab, line feed, carriage return, form feed and vertical tab.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The text without leading and trailing ASCII white space.
constexpr std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// 'A'..'Z' as 'a'..'z'; every other byte as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether two texts are equal when ASCII letters are compared without case.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Whether the text holds a byte below 0x20, which no Windows name may hold.
constexpr bool has_control_character(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

}  // namespace platform::text
