/*
 * Expands environment variables into a copy and writes it back only when its UTF-16 length fits
 * the 259-unit buffer limit.
 */
#include <fmt/format.h>

#include "debug_trace.h"
#include "kntbase/kntprocesstoolhelp.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace kntsetup {

bool ExpandEnvString(std::string& text) {
  std::string expanded = platform::env::expand(text);
  // Counts UTF-16 units, not UTF-8 bytes: 'é' counts once though it takes two bytes.
  const size_t units = platform::text::utf8_to_utf16(expanded).size();
  if (units > kMaxPathChars) {
    KNT_DEBUG_FAILURE(fmt::format("ExpandEnvString: the expansion of {} needs {} characters, "
                                  "more than the {} that fit",
                                  text, units, kMaxPathChars),
                      platform::win32::kInsufficientBuffer);
    return false;
  }
  text = std::move(expanded);
  return true;
}

}  // namespace kntsetup
