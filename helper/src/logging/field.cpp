/*
 * Makes a log field one line: works on Unicode scalar values, keeps at most kFieldLimit of them,
 * and appends a truncation marker when more were given.
 */
#include "logging/field.h"

#include <algorithm>

#include "common/unicode.h"

namespace lumivane_lib::logging {

std::string sanitize_field(std::string_view text) {
  const std::u32string scalars = common::to_scalar_values(text);
  std::u32string kept;
  kept.reserve(std::min(scalars.size(), kFieldLimit));
  for (size_t i = 0; i < scalars.size() && i < kFieldLimit; ++i) {
    const char32_t c = scalars[i];
    if (c == U'\t' || c == U'\n' || c == U'\r') {
      kept += U' ';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      kept += U'?';
    } else {
      kept += c;
    }
  }
  std::string out = common::from_scalar_values(kept);
  if (scalars.size() > kFieldLimit) out += "...[truncated]";
  return out;
}

}  // namespace lumivane_lib::logging
