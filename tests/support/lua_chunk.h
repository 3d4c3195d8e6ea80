// Runs a Lua chunk in a test's state: the one chunk runner of the script tests.
#pragma once

#include <string>

#include <lua.hpp>

namespace knt::test {

// Runs `code` with an ordinary protected call and gives its first result by Lua's tostring, or
// "error: <message>". The stack is left as it was.
inline std::string run_lua_chunk(lua_State* L, const std::string& code) {
  const int top = lua_gettop(L);
  std::string out;
  if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    out = std::string("error: ") + (message ? message : "?");
  } else {
    out = luaL_tolstring(L, -1, nullptr);
  }
  lua_settop(L, top);
  return out;
}

}  // namespace knt::test
