/*
 * Holds a Lua function in the registry and calls it back as a protected call for C++ operations
 * that take callbacks. TakeTop pops the stack's top value into the registry, and the holder owns
 * that reference until it is destroyed or move-assigned over. A moved-from holder keeps a null
 * state and LUA_NOREF, so it releases nothing. Both InvokeLuaCallback overloads go through
 * call_held and then restore the stack top they saved first. The adapters capture the holder by
 * reference, so they must not outlive it.
 */
#include "lua_callback.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "kntscriptengine/kntscriptengine.h"
#include "platform/dialogs.h"
#include "script_values.h"

namespace kntsetup::script {
namespace {

// The int InvokeLuaCallback returns this when the protected call reports a failure.
constexpr int kAbort = 2;

// Pushes the function and its arguments and calls it with one result under the fatal error
// handler. On failure the message goes to the debugger output and is popped; the result is the
// Lua status.
int call_held(const LuaCallbackHolder& holder, const std::string& path, const uint32_t* code) {
  lua_State* L = holder.state();
  lua_rawgeti(L, LUA_REGISTRYINDEX, holder.reference());
  lua_pushlstring(L, path.data(), path.size());
  if (code) lua_pushnumber(L, static_cast<lua_Number>(*code));
  // One argument (path) without a code and two with one; one result is always requested.
  const int status = LuaPCallWithTraceback(L, code ? 2 : 1, 1);
  if (status != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    platform::dialogs::debug_output(std::string(message ? message : "(null)") + "\r\n");
    // After the pop, the stack is back where it was before the function was pushed, because pcall
    // consumed the function and its arguments.
    lua_pop(L, 1);
  }
  return status;
}

}  // namespace

LuaCallbackHolder LuaCallbackHolder::TakeTop(lua_State* L) {
  return LuaCallbackHolder(L, luaL_ref(L, LUA_REGISTRYINDEX));
}

LuaCallbackHolder::LuaCallbackHolder(LuaCallbackHolder&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      reference_(std::exchange(other.reference_, LUA_NOREF)) {}

LuaCallbackHolder& LuaCallbackHolder::operator=(LuaCallbackHolder&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::exchange(other.state_, nullptr);
    reference_ = std::exchange(other.reference_, LUA_NOREF);
  }
  return *this;
}

LuaCallbackHolder::~LuaCallbackHolder() { release(); }

void LuaCallbackHolder::release() {
  // luaL_ref gives LUA_REFNIL for a nil value and stores nothing, so only a real reference is
  // unreferenced.
  if (state_ && reference_ != LUA_NOREF && reference_ != LUA_REFNIL) {
    luaL_unref(state_, LUA_REGISTRYINDEX, reference_);
  }
  state_ = nullptr;
  reference_ = LUA_NOREF;
}

int InvokeLuaCallback(const LuaCallbackHolder& holder, const std::string& path, uint32_t code) {
  lua_State* L = holder.state();
  const int top = lua_gettop(L);
  // No settop is needed on failure, since call_held has already popped the error message.
  if (call_held(holder, path, &code) != LUA_OK) return kAbort;
  const int64_t answer = to_rounded_integer(L, -1);
  lua_settop(L, top);
  // Results outside int saturate; for example 3000000000 becomes 2147483647.
  return static_cast<int>(std::clamp<int64_t>(answer, INT_MIN, INT_MAX));
}

void InvokeLuaCallback(const LuaCallbackHolder& holder, const std::string& path) {
  lua_State* L = holder.state();
  const int top = lua_gettop(L);
  (void)call_held(holder, path, nullptr);
  lua_settop(L, top);
}

std::function<int(const std::string&, uint32_t)> MakeErrorAdapter(const LuaCallbackHolder& holder) {
  // Captures the holder by reference, not by copy, because the holder is move-only.
  return [&holder](const std::string& path, uint32_t code) {
    return InvokeLuaCallback(holder, path, code);
  };
}

std::function<void(const std::string&)> MakeProgressAdapter(const LuaCallbackHolder& holder) {
  return [&holder](const std::string& path) { InvokeLuaCallback(holder, path); };
}

}  // namespace kntsetup::script
