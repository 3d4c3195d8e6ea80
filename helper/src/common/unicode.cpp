/*
 * Converts between UTF-8 text and arrays of Unicode scalar values through UTF-16, using the
 * platform's converters and joining or splitting surrogate pairs here. The other helpers either
 * build on these two conversions or pass straight to the platform text routines.
 */
#include "common/unicode.h"

#include "platform/text.h"

namespace lumivane_lib::common {

std::u32string to_scalar_values(std::string_view utf8) {
  // The platform's decoder already replaces invalid sequences; only surrogate pairs remain to be
  // joined.
  const std::u16string units = platform::text::utf8_to_utf16(utf8);
  std::u32string out;
  out.reserve(units.size());
  // A high surrogate followed by a low one becomes one scalar, e.g. D83D DE00 gives 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate is kept as its own value.
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      out += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out += static_cast<char32_t>(unit);
    }
  }
  return out;
}

std::string from_scalar_values(std::u32string_view scalars) {
  std::u16string units;
  units.reserve(scalars.size());
  for (char32_t c : scalars) {
    // This is the reverse split: 0x1F600 minus 0x10000 is 0xF600, whose top bits 0x3D and low ten
    // bits 0x200 give D83D DE00.
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  return platform::text::utf16_to_utf8(units);
}

bool is_unicode_white_space(char32_t c) { return platform::text::is_white_space(c); }

bool is_valid_utf8(std::string_view bytes) { return platform::text::is_valid_utf8(bytes); }

std::string trim_white_space(std::string_view utf8) {
  return std::string(platform::text::trim_white_space(utf8));
}

// Cuts by scalar count rather than bytes, so a limit of 1 on "é!" keeps "é" whole.
std::string first_scalar_values(std::string_view utf8, size_t limit) {
  std::u32string scalars = to_scalar_values(utf8);
  if (scalars.size() > limit) scalars.resize(limit);
  return from_scalar_values(scalars);
}

// Reports a high surrogate without a following low one, or a low surrogate that no high one
// precedes.
bool has_lone_surrogate(std::u16string_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace lumivane_lib::common
