/*
 * Converts UTF-8 text to the machine's ANSI code page, whole when possible, else per character so
 * only the characters the page lacks become '?'.
 */
#include "kntbase/kntprocesstoolhelp.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace kntsetup {

std::string AppendWideAsAnsi(std::string_view text) {
  auto machine = platform::Machine::current();
  const uint32_t code_page = machine ? (*machine)->settings().ansi_code_page : 1252;
  if (auto whole = platform::text::utf8_to_ansi(text, code_page)) return *whole;
  // Character by character, with the code page's default character for the ones it lacks.
  std::string out;
  const std::u16string wide = platform::text::utf8_to_utf16(text);
  for (size_t i = 0; i < wide.size(); ++i) {
    // A high surrogate is taken together with the unit after it, so a character beyond the BMP
    // yields one '?', not two.
    const bool pair = i + 1 < wide.size() && wide[i] >= 0xD800 && wide[i] < 0xDC00;
    const std::string one = platform::text::utf16_to_utf8(std::u16string_view(wide).substr(i, pair ? 2 : 1));
    if (pair) ++i;
    auto converted = platform::text::utf8_to_ansi(one, code_page);
    out += converted ? *converted : "?";
  }
  return out;
}

}  // namespace kntsetup
