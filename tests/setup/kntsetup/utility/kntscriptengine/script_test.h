// A script engine of its own on a scratch machine, and a runner that gives a chunk's first
// result as text.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "kntscriptengine/kntscriptengine.h"
#include "support/scratch_machine.h"

namespace kntsetup::test {

class ScriptTest : public ::testing::Test {
 protected:
  // Runs `code` with an ordinary protected call and gives its first result by Lua's tostring,
  // or "error: <message>".
  std::string Run(const std::string& code) {
    lua_State* L = engine_.state_;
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

  knt::test::ScratchMachine machine_;
  KNTScriptEngine engine_;
};

// One chunk and the text of its first result.
struct ScriptCase {
  const char* code;
  const char* expected;
};

inline std::ostream& operator<<(std::ostream& out, const ScriptCase& c) { return out << c.code; }

}  // namespace kntsetup::test
