// One "%d" conversion as sscanf does it, for the texts the installer reads numbers from.
#pragma once

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace kntsetup::installer {

// Skips leading white space, reads an optional sign and decimal digits (clamped to the int
// range) and moves `text` past them; false, with `text` and `value` untouched, when there is no
// number.
inline bool ScanInt(const char*& text, int& value) {
  const char* at = text;
  while (*at != '\0' && std::isspace(static_cast<unsigned char>(*at))) ++at;
  char* end = nullptr;
  const long number = std::strtol(at, &end, 10);
  if (end == at) return false;
  value = static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
  text = end;
  return true;
}

}  // namespace kntsetup::installer
