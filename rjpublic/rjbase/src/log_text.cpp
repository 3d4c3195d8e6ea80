/*
 * Converts log text between the machine's ANSI code page, UTF-8 and wide strings. The ANSI pair
 * keeps the input bytes when the platform cannot convert them, and the wide pair passes through
 * UTF-16 on the way to and from the platform's routines.
 */
#include "log_text.h"

#include "platform/machine.h"
#include "platform/text.h"

namespace rjbase::detail {
namespace {

uint32_t code_page() {
  auto machine = platform::Machine::current();
  // Without a current machine, code page 65001 is used.
  return machine ? (*machine)->settings().ansi_code_page : 65001;
}

}  // namespace

std::string from_ansi(std::string_view ansi) {
  auto converted = platform::text::ansi_to_utf8(ansi, code_page());
  return converted ? std::move(*converted) : std::string(ansi);
}

std::string to_ansi(std::string_view utf8) {
  auto converted = platform::text::utf8_to_ansi(utf8, code_page());
  return converted ? std::move(*converted) : std::string(utf8);
}

std::string wide_to_utf8(std::wstring_view wide) {
  std::u16string utf16;
  utf16.reserve(wide.size());
  for (wchar_t c : wide) {
    auto code = static_cast<uint32_t>(c);
    // Code points above the BMP become a surrogate pair, so 0x1F600 gives 0xD83D then 0xDE00;
    // values past 0x10FFFF become U+FFFD.
    if (code >= 0x10000 && code <= 0x10FFFF) {
      code -= 0x10000;
      utf16.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      utf16.push_back(code > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(code));
    }
  }
  return platform::text::utf16_to_utf8(utf16);
}

std::wstring utf8_to_wide(std::string_view utf8) {
  const std::u16string utf16 = platform::text::utf8_to_utf16(utf8);
  std::wstring wide;
  wide.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // Only a high unit followed by a low unit is joined; an unpaired surrogate is kept as a wide
    // character of its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    wide.push_back(static_cast<wchar_t>(c));
  }
  return wide;
}

}  // namespace rjbase::detail
