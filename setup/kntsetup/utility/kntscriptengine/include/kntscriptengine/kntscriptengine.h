// The installer's Lua 5.2 host: one interpreter state for the whole process, in which every
// install script runs. It opens the standard libraries, the script-visible types (AString,
// WString, RawBuffer, DllManager), the native-call table GLibTab and the 42 script operations.
// The standard os.exit ends the process through platform::exit_process, so a script may end the
// installer from any thread.
// A runtime error that escapes script code under the host's protected calls ends the installer
// through one fatal error dialog showing the error and the script call stack.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <lua.hpp>

namespace platform {
class LowArena;
}

namespace kntsetup {

class KNTScriptEngine {
 public:
  // The process's engine, built on first use. It is never destroyed: install threads may still
  // hold the state while the process ends, so the state lives until the process is gone.
  static KNTScriptEngine& Instance();

  // Builds a state of its own (tests make engines of their own). When the state cannot be made,
  // state_ stays null and nothing is registered.
  KNTScriptEngine();
  ~KNTScriptEngine();  // closes the state
  KNTScriptEngine(const KNTScriptEngine&) = delete;
  KNTScriptEngine& operator=(const KNTScriptEngine&) = delete;

  // Loads the resource `name` of `type` ("LUA") from the program and runs it; true when the
  // chunk loaded and ran to its end. Failures to find or load it go to the debugger output.
  bool DoResLua(std::string_view type, std::string_view name);
  // Loads a chunk (source text or precompiled) held in memory and runs it under the fatal error
  // handler; true when it ran to its end.
  bool RunChunk(const void* data, std::size_t size, const std::string& chunk_name);

  // The interpreter state; callers use it directly for globals.
  lua_State* state_ = nullptr;

 private:
  // Every block of the state lies below 2 GiB, so script addresses fit 32-bit cells.
  std::unique_ptr<platform::LowArena> arena_;
};

// lua_pcall with LuaErrorHandler as the message handler, placed below the called function and
// removed afterwards; returns the Lua status. The results stay where the function was.
int LuaPCallWithTraceback(lua_State* L, int nargs, int nresults);

// The message handler of every protected call of the host: shows the error and the call stack
// in the fatal error dialog, writes them to the install log and ends the process with exit
// code 0. It never returns.
int LuaErrorHandler(lua_State* L);

// Appends the call-stack lines of `level` and every outer level to `text`.
void BuildLuaCallStack(lua_State* L, int level, std::string& text);

}  // namespace kntsetup
