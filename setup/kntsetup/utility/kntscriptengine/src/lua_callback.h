// Script functions handed to an operation as callbacks (the payload extraction's progress and
// error callbacks, the recursive delete's error callback): kept in the Lua registry for the
// length of the operation and called back as protected calls under the host's fatal error
// handler, on the thread that runs the operation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <lua.hpp>

namespace kntsetup::script {

// A script function referenced from the Lua registry; the reference is released when the holder
// goes. Move-only.
class LuaCallbackHolder {
 public:
  // Pops the value on the top of the stack into the registry (luaL_ref). The caller checks that
  // it is a function.
  static LuaCallbackHolder TakeTop(lua_State* L);

  LuaCallbackHolder(LuaCallbackHolder&& other) noexcept;
  LuaCallbackHolder& operator=(LuaCallbackHolder&& other) noexcept;
  LuaCallbackHolder(const LuaCallbackHolder&) = delete;
  LuaCallbackHolder& operator=(const LuaCallbackHolder&) = delete;
  ~LuaCallbackHolder();  // luaL_unref

  lua_State* state() const { return state_; }
  int reference() const { return reference_; }

 private:
  LuaCallbackHolder(lua_State* L, int reference) : state_(L), reference_(reference) {}
  void release();

  lua_State* state_ = nullptr;
  int reference_ = LUA_NOREF;
};

// Calls the held function with (path, code) and gives its result as an integer: a result that
// is not a number (none at all included) is 0. A call that fails without reaching the fatal
// error handler gives 2, which callers treat as "abort". The stack is left as it was.
int InvokeLuaCallback(const LuaCallbackHolder& holder, const std::string& path, uint32_t code);
// Calls the held function with (path); its results are dropped.
void InvokeLuaCallback(const LuaCallbackHolder& holder, const std::string& path);

// The callable adapters: an error callback int(path, code) and a progress callback void(path).
// They refer to the holder, which must outlive them.
std::function<int(const std::string&, uint32_t)> MakeErrorAdapter(const LuaCallbackHolder& holder);
std::function<void(const std::string&)> MakeProgressAdapter(const LuaCallbackHolder& holder);

}  // namespace kntsetup::script
