// Conversions between Lua values and what native code sees: integers rounded to the nearest as
// a 32-bit x86 program converts them, 32-bit cells, and text in the machine's ANSI code page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <lua.hpp>

namespace kntsetup::script {

// A Lua number rounded to the nearest integer (ties to even), clamped to +-2^53; a numeric
// string is converted; any other value is 0 (lua_tointeger on a 32-bit x86 build).
int64_t to_rounded_integer(lua_State* L, int index);
// The same as a 32-bit cell, modulo 2^32 (lua_tounsigned): -1 is 0xFFFFFFFF.
uint32_t to_cell(lua_State* L, int index);
uint32_t number_to_cell(double value);

// The machine's ANSI code page.
uint32_t ansi_code_page();
// UTF-8 -> ANSI; characters the code page lacks become '?', its default character.
std::string utf8_to_ansi(std::string_view utf8);
// ANSI -> UTF-8; bytes that do not decode become U+FFFD.
std::string ansi_to_utf8(std::string_view ansi);

// An entry of the program's string table (resources of type "#6" named "#<id>", UTF-8 text),
// or nothing.
std::optional<std::string> load_string(uint32_t id);

// A pointer as a 32-bit cell; nothing when the address does not fit.
std::optional<uint32_t> pointer_cell(const void* address);

}  // namespace kntsetup::script
