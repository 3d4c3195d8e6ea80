// Text conversions of the log: the paths it is given are in the machine's ANSI code page, its
// lines are UTF-8, and the per-source writers format wide text.
#pragma once

#include <string>
#include <string_view>

namespace rjbase::detail {

// ANSI (the machine's code page) <-> UTF-8; text that does not convert is kept as it is.
std::string from_ansi(std::string_view ansi);
std::string to_ansi(std::string_view utf8);

// Wide characters (UTF-32 on this platform) <-> UTF-8; invalid units become U+FFFD.
std::string wide_to_utf8(std::wstring_view wide);
std::wstring utf8_to_wide(std::string_view utf8);

}  // namespace rjbase::detail
