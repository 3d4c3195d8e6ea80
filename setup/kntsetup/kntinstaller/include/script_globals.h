// Script globals as the installer application reads and writes them, directly on the script
// host's state: texts as UTF-8, numbers with integer conversion, flags by Lua's truth rule (only
// nil and false are false).
#pragma once

#include <cstdint>
#include <string>

#include <lua.hpp>

namespace kntsetup::installer {

// The text of a string or number global; "" for anything else.
std::string GlobalText(lua_State* L, const char* name);
// The integer of a number (or numeric string) global; 0 for anything else.
int64_t GlobalInteger(lua_State* L, const char* name);
bool GlobalFlag(lua_State* L, const char* name);

void SetGlobalText(lua_State* L, const char* name, const std::string& value);
void SetGlobalFlag(lua_State* L, const char* name, bool value);

}  // namespace kntsetup::installer
