/*
 * Reads and writes Lua globals as text, integers or flags. Each read pushes the global and pops it
 * again, so the stack is left as it was found. It also replaces markers in a text until a size
 * limit is reached.
 */
#include "script_globals.h"

namespace kntsetup::installer {

std::string GlobalText(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  std::string text;
  // A number comes back in its string form. Any other type gives an empty string.
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
    std::size_t length = 0;
    const char* data = lua_tolstring(L, -1, &length);
    text.assign(data, length);
  }
  lua_pop(L, 1);
  return text;
}

int64_t GlobalInteger(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  // Nil or a non-number gives 0.
  const int64_t value = static_cast<int64_t>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return value;
}

bool GlobalFlag(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  // Only nil and false read as false.
  const bool value = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return value;
}

void SetGlobalText(lua_State* L, const char* name, const std::string& value) {
  lua_pushlstring(L, value.data(), value.size());
  lua_setglobal(L, name);
}

void SetGlobalFlag(lua_State* L, const char* name, bool value) {
  lua_pushboolean(L, value ? 1 : 0);
  lua_setglobal(L, name);
}

std::string ReplaceMarkers(std::string_view text, std::string_view marker, std::string_view value,
                           std::size_t enough) {
  std::string result;
  std::size_t from = 0;
  // The loop stops once the result reaches enough, and then the tail is dropped. Example: "a#b#c"
  // with marker "#", value "XY" and enough 3 gives "aXY", so the result can pass enough by one
  // chunk.
  for (std::size_t at = text.find(marker); at != std::string_view::npos && result.size() < enough;
       at = text.find(marker, from)) {
    result.append(text.substr(from, at - from)).append(value);
    from = at + marker.size();
  }
  if (result.size() < enough) result.append(text.substr(from));
  return result;
}

}  // namespace kntsetup::installer
