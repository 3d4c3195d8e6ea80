/*
 * Parses dotted version text of exactly four components, each 0 to 65535, into a FixedFileVersion
 * of two 32-bit halves with the first and third components in the high 16 bits.
 * program_file_version looks up the embedded resource of type "#16" and name "#1" and hands its
 * bytes to parse as text. Either failure ends in an Error and not a partial version.
 */
#include "platform/file_version.h"

#include <array>
#include <string>

#include "platform/errors.h"
#include "platform/resources.h"

namespace platform::file_version {

Result<FixedFileVersion> parse(std::string_view text) {
  std::array<uint32_t, 4> parts{};
  size_t count = 0;
  bool digits = false;
  // A trailing line end of the resource file does not belong to the version.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // The loop runs one past the end so that the end of the text closes the last component just as a
  // '.' does.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // An empty component such as "1..2" or a leading '.' stops the scan with fewer than four
      // counted, which becomes an error below.
      if (!digits || count == parts.size()) break;
      ++count;
      digits = false;
      if (i == text.size()) break;
      continue;
    }
    // A non-digit, or a digit after four components (as in "1.2.3.4.5"), resets count so the
    // result is always an error.
    if (text[i] < '0' || text[i] > '9' || count == parts.size()) {
      count = 0;
      break;
    }
    parts[count] = parts[count] * 10 + static_cast<uint32_t>(text[i] - '0');
    // Checking after each digit keeps every part at most 65535, so the next multiply by 10 cannot
    // overflow uint32_t.
    if (parts[count] > 0xFFFF) {
      count = 0;
      break;
    }
    digits = true;
  }
  if (count != parts.size()) {
    return make_error(win32::kInvalidData, "the version text \"" + std::string(text) + "\"");
  }
  return FixedFileVersion{(parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]};
}

Result<FixedFileVersion> program_file_version() {
  auto bytes = resources::find(resources::numeric_name(16), resources::numeric_name(1));
  if (!bytes) return make_error(win32::kResourceTypeNotFound, "the program's version resource");
  return parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace platform::file_version
