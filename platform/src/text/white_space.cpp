// Unicode white space, as the manifest readers trim an attribute and the deployment refuses one.
#include <array>

#include "platform/text.h"

namespace platform::text {
namespace {

// The White_Space characters, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x20",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Returns the byte length of the first table entry the text begins with, or 0 when none matches or
// the text is empty.
size_t white_space_prefix(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// Works the same way at the end of the text, so trim_white_space can remove one character at a
// time from the back.
size_t white_space_suffix(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

// Tests a decoded code point rather than bytes. It covers 0x09..0x0D, space, the run
// 0x2000..0x200A and the other listed values.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Strips entries from the front until none matches, then from the back. " \tab " gives "ab", and
// all-space input gives an empty view into the same buffer.
std::string_view trim_white_space(std::string_view utf8) {
  while (size_t n = white_space_prefix(utf8)) utf8.remove_prefix(n);
  while (size_t n = white_space_suffix(utf8)) utf8.remove_suffix(n);
  return utf8;
}

}  // namespace platform::text
