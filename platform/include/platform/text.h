// Text conversions: UTF-8 is the program's text everywhere; UTF-16 only where bytes must be
// UTF-16; the machine's ANSI code page through iconv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::text {

// Decodes the UTF-8 code point at `pos` and moves `pos` past it. An ill-formed sequence yields
// nullopt and moves `pos` past its longest valid beginning (at least one byte).
std::optional<char32_t> decode_next(std::string_view utf8, size_t& pos);
// Appends the UTF-8 encoding of the code point `c` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);
// Whether the bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view utf8);
// The bytes as text: each ill-formed sequence (its longest valid beginning, or one byte) becomes
// U+FFFD, as Windows' own UTF-8 decoder and browsers replace them.
std::string with_replacement(std::string_view bytes);
// The text as it is, each byte of an ill-formed sequence and of a control character (U+0000 to
// U+001F, U+007F to U+009F) written as \xC3 (two upper-case hex digits), so that a log line of a
// name that is not text stays text, and one line that no terminal acts on.
std::string escape_for_log(std::string_view bytes);

// Invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

// UTF-16LE bytes <-> UTF-16 (host order). An odd trailing byte is dropped.
std::string utf16_to_le_bytes(std::u16string_view s);
std::u16string le_bytes_to_utf16(std::string_view bytes);

// True for the characters that Unicode marks White_Space (blank, tab, line ends, no-break
// space, the ideographic space and the other spaces of the General Punctuation block).
bool is_white_space(char32_t c);
// The text without Unicode white space at either end; invalid UTF-8 in the kept middle stays
// as it was.
std::string_view trim_white_space(std::string_view utf8);

// The machine's ANSI code page (936 by default) <-> UTF-8, through iconv ("CP936", ...).
// Code page 65001 is UTF-8 itself. Unconvertible characters are an Error (1113).
Result<std::string> ansi_to_utf8(std::string_view ansi, uint32_t code_page);
Result<std::string> utf8_to_ansi(std::string_view utf8, uint32_t code_page);

}  // namespace platform::text
