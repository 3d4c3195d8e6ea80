// Script globals as the installer application reads and writes them, directly on the script
// host's state: texts as UTF-8, numbers with integer conversion, flags by Lua's truth rule (only
// nil and false are false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <lua.hpp>

namespace kntsetup::installer {

// The text of a string or number global; "" for anything else.
std::string GlobalText(lua_State* L, const char* name);
// The integer of a number (or numeric string) global; 0 for anything else.
int64_t GlobalInteger(lua_State* L, const char* name);
bool GlobalFlag(lua_State* L, const char* name);

void SetGlobalText(lua_State* L, const char* name, const std::string& value);
void SetGlobalFlag(lua_State* L, const char* name, bool value);

// `text` with every `marker` replaced by `value`, built in one pass. Once the result holds
// `enough` bytes it ends there, so a text of many markers and a long value costs at most `enough`
// bytes plus one value, not markers times value: a caller that keeps only the first `enough`
// bytes gets what a whole replacement would give it.
std::string ReplaceMarkers(std::string_view text, std::string_view marker, std::string_view value,
                           std::size_t enough);

}  // namespace kntsetup::installer
