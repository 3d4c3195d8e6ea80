// Unicode helpers for UTF-8 text: scalar values, white-space trimming and the replacement of
// invalid sequences.
#pragma once

#include <string>
#include <string_view>

namespace lumivane_lib::common {

// The Unicode scalar values of UTF-8 text; invalid sequences become U+FFFD first.
std::u32string to_scalar_values(std::string_view utf8);
std::string from_scalar_values(std::u32string_view scalars);

// Whether the bytes are well-formed UTF-8 (as a UTF-8 decode of a file's text requires).
bool is_valid_utf8(std::string_view bytes);

// The platform's white space (platform/text.h), which the machine's deployment refuses around
// an identity attribute that the manifest reader trims.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end; invalid UTF-8 in the kept middle stays
// as it was.
std::string trim_white_space(std::string_view utf8);

// Whether UTF-16 text holds a surrogate without its partner (text that is not valid UTF-16).
bool has_lone_surrogate(std::u16string_view units);

// The first `limit` scalar values of the text (all of them when it is shorter), with invalid
// UTF-8 replaced by U+FFFD first.
std::string first_scalar_values(std::string_view utf8, size_t limit);

}  // namespace lumivane_lib::common
