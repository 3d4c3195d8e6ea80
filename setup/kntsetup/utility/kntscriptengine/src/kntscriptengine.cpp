#include "kntscriptengine/kntscriptengine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/low_memory.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "kntscriptengine/script_operations.h"
#include "script_types.h"

namespace kntsetup {
namespace {

// Lua's allocator contract over the arena: a new size of 0 frees, a failure yields null.
void* arena_allocate(void* arena, void* block, std::size_t old_size, std::size_t new_size) {
  if (!block) old_size = 0;  // for a new block Lua passes the object kind here, not a size
  return static_cast<platform::LowArena*>(arena)->reallocate(block, old_size, new_size);
}

// The auxiliary library's panic handler: say what happened; Lua then aborts.
int panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
               message ? message : "(error object is not a string)");
  return 0;
}

// os.exit([code [, close]]): true or no code is 0, false is 1, a number is the exit code. It ends
// the process through the platform's ExitProcess, which records the whole code for the parent and,
// when a script ends the installer from an install thread while the window's thread still runs,
// destroys nothing under that thread. The state is never closed: another thread may be using it.
int os_exit(lua_State* L) {
  uint32_t code = EXIT_SUCCESS;
  if (lua_isboolean(L, 1)) {
    code = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
  } else {
    code = static_cast<uint32_t>(luaL_optinteger(L, 1, EXIT_SUCCESS));
  }
  platform::exit_process(code);
}

void replace_os_exit(lua_State* L) {
  lua_getglobal(L, LUA_OSLIBNAME);
  lua_pushcfunction(L, os_exit);
  lua_setfield(L, -2, "exit");
  lua_pop(L, 1);
}

void open_libraries(lua_State* L) {
  const luaL_Reg libraries[] = {
      {"_G", luaopen_base},           {LUA_LOADLIBNAME, luaopen_package},
      {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
      {LUA_IOLIBNAME, luaopen_io},    {LUA_OSLIBNAME, luaopen_os},
      {LUA_STRLIBNAME, luaopen_string}, {LUA_BITLIBNAME, luaopen_bit32},
      {LUA_MATHLIBNAME, luaopen_math}, {LUA_DBLIBNAME, luaopen_debug},
      {"AString", script::open_astring}, {"WString", script::open_wstring},
      {"RawBuffer", script::open_rawbuffer}, {"DllManager", script::open_dllmanager},
  };
  for (std::size_t i = 0; i < std::size(libraries); ++i) {
    luaL_requiref(L, libraries[i].name, libraries[i].func, 1);
    lua_pop(L, 1);
    if (i == 9) {
      // After the ten standard libraries: an empty preload table, as luaL_openlibs leaves it.
      luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
      lua_pop(L, 1);
    }
  }
  replace_os_exit(L);
}

}  // namespace

KNTScriptEngine& KNTScriptEngine::Instance() {
  static KNTScriptEngine* instance = new KNTScriptEngine;
  return *instance;
}

KNTScriptEngine::KNTScriptEngine() {
  auto arena = platform::LowArena::create();
  if (!arena) {
    platform::dialogs::debug_output(fmt::format("KNTScriptEngine: {}", arena.error().message));
    return;
  }
  arena_ = std::move(*arena);
  state_ = lua_newstate(arena_allocate, arena_.get());
  if (!state_) {
    platform::dialogs::debug_output("KNTScriptEngine: lua_newstate failed");
    return;
  }
  lua_atpanic(state_, panic);
  open_libraries(state_);
  script::create_glibtab(state_);
  script::register_script_operations(state_);
}

KNTScriptEngine::~KNTScriptEngine() {
  if (state_) lua_close(state_);
  state_ = nullptr;
}

bool KNTScriptEngine::DoResLua(std::string_view type, std::string_view name) {
  auto resource = platform::resources::find(type, name);
  if (!resource) {
    platform::win32::set_last_error(resource.code());
    platform::dialogs::debug_output(fmt::format(
        "LoadResource failed. Type : {} ID : {}\nFile : {}\nLine : {}\nGetLastError : {}", type,
        name, __FILE__, __LINE__, resource.code()));
    return false;
  }
  if (resource->empty()) {
    platform::dialogs::debug_output("ResSize == 0");
    return false;
  }
  return RunChunk(resource->data(), resource->size(), std::string(name));
}

bool KNTScriptEngine::RunChunk(const void* data, std::size_t size, const std::string& chunk_name) {
  if (!state_) return false;
  lua_State* L = state_;
  if (luaL_loadbuffer(L, static_cast<const char*>(data), size, chunk_name.c_str()) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    platform::dialogs::debug_output(message ? message : "(null)");
    lua_pop(L, 1);
    platform::dialogs::debug_output("luaL_loadbuffer failed!");
    return false;
  }
  return LuaPCallWithTraceback(L, 0, 0) == LUA_OK;
}

}  // namespace kntsetup
