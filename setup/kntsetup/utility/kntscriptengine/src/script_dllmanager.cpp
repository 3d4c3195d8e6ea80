// DllManager and GLibTab: scripts load modules and call their exports through native-call
// closures, each argument one 32-bit cell, the result converted by the type fixed when the
// closure was made, and the thread's last error returned beside it.
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/native_modules.h"
#include "platform/text.h"
#include "script_types.h"
#include "script_values.h"

namespace kntsetup::script {
namespace {

namespace native = platform::native;

// The handle cell of a DllManager object; 0 once the object has been unloaded.
native::ModuleHandle* handle_cell(lua_State* L, int index) {
  if (index < 1) return nullptr;
  return static_cast<native::ModuleHandle*>(luaL_testudata(L, index, kDllManagerMeta));
}

void push_dllmanager(lua_State* L, native::ModuleHandle handle) {
  auto* cell = static_cast<native::ModuleHandle*>(lua_newuserdata(L, sizeof(native::ModuleHandle)));
  *cell = handle;
  luaL_setmetatable(L, kDllManagerMeta);
}

std::string tostring_rules(lua_State* L, int index) {
  std::size_t length = 0;
  const char* text = luaL_tolstring(L, index, &length);
  std::string copy(text, length);
  lua_pop(L, 1);
  return copy;
}

// The text of a value by Lua's tostring rules; nil or no value gives "".
std::string tostring_or_empty(lua_State* L, int index) {
  if (index < 1 || lua_isnoneornil(L, index)) return {};
  return tostring_rules(L, index);
}

// DllManager.Load(path): the path is the last argument.
int dllmanager_load(lua_State* L) {
  native::ModuleHandle handle = 0;
  uint32_t error = 0;
  {
    auto loaded = native::load_library(tostring_or_empty(L, lua_gettop(L)));
    if (loaded) {
      handle = *loaded;
    } else {
      error = loaded.code();
    }
  }
  if (handle == 0) {
    platform::win32::set_last_error(error);
    lua_pushnil(L);
    lua_pushnumber(L, error);
    return 2;
  }
  push_dllmanager(L, handle);
  return 1;
}

// DllManager:UnLoad(): frees the module once; the object forgets its handle, so a second call
// (or a Get after it) cannot release a load that belongs to someone else.
int dllmanager_unload(lua_State* L) {
  if (native::ModuleHandle* cell = handle_cell(L, lua_gettop(L)); cell && *cell != 0) {
    (void)native::free_library(*cell);
    *cell = 0;
  }
  lua_pushnil(L);
  return 1;
}

int call_native_function(lua_State* L);

// DllManager:Get(procName [, returnType [, callerCleans]]).
int dllmanager_get(lua_State* L) {
  const int n = lua_gettop(L);
  native::ModuleHandle* cell = handle_cell(L, 1);
  if (!cell) {
    platform::dialogs::debug_output("if (nullptr == phMod)");
    lua_pushnil(L);
    lua_pushliteral(L, "hModule is nil");
    return 2;
  }
  const native::Procedure* procedure = nullptr;
  uint32_t error = 0;
  {
    // The name by Lua's tostring rules, bytes unchanged (a number is its text, nil is "nil").
    const std::string name = n >= 2 ? tostring_rules(L, 2) : std::string();
    auto found = native::get_proc_address(*cell, name);
    if (found) {
      procedure = *found;
    } else {
      error = found.code();
    }
  }
  if (!procedure) {
    platform::dialogs::debug_output("if (nullptr == pfn)");
    platform::win32::set_last_error(error);
    lua_pushnil(L);
    lua_pushnumber(L, error);
    return 2;
  }
  // Upvalues: the return type, the caller-cleans flag, the function.
  if (n <= 2) {
    lua_pushnil(L);
    lua_pushnil(L);
  } else if (n == 3) {
    lua_pushvalue(L, 3);
    lua_pushnil(L);
  } else {
    lua_pushvalue(L, n - 1);
    lua_pushvalue(L, n);
  }
  lua_pushlightuserdata(L, const_cast<native::Procedure*>(procedure));
  lua_pushcclosure(L, call_native_function, 3);
  lua_pushinteger(L, 0);
  return 2;
}

// One argument as its cell. Strings, full userdata and light userdata pass their address.
bool argument_cell(lua_State* L, int index, native::Cell& cell) {
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
      cell = 0;
      return true;
    case LUA_TBOOLEAN:
      cell = lua_toboolean(L, index) ? 1 : 0;
      return true;
    case LUA_TNUMBER:
      cell = number_to_cell(lua_tonumber(L, index));
      return true;
    case LUA_TSTRING: {
      auto address = pointer_cell(lua_tostring(L, index));
      cell = address.value_or(0);
      return address.has_value();
    }
    case LUA_TLIGHTUSERDATA:
    case LUA_TUSERDATA: {
      auto address = pointer_cell(lua_touserdata(L, index));
      cell = address.value_or(0);
      return address.has_value();
    }
    default:
      return false;
  }
}

native::CallResult invoke(const native::Procedure* procedure, const std::vector<native::Cell>& cells,
                          bool caller_cleans) {
  return native::call(procedure, cells, caller_cleans);
}

// The 32-bit result by the closure's return type (compared case-sensitively).
void push_result(lua_State* L, native::Cell value) {
  const char* type = lua_type(L, lua_upvalueindex(1)) == LUA_TSTRING
                         ? lua_tostring(L, lua_upvalueindex(1))
                         : "";
  if (std::strcmp(type, "int") == 0) {
    lua_pushnumber(L, static_cast<int32_t>(value));
  } else if (std::strcmp(type, "uint") == 0) {
    lua_pushnumber(L, value);
  } else if (std::strcmp(type, "bool") == 0) {
    lua_pushboolean(L, value != 0);
  } else if (std::strcmp(type, "astr") == 0) {
    // 1 to 65535 name an entry of the program's string table, not an address.
    std::string utf8;
    if (value > 0 && value <= 0xFFFF) {
      utf8 = load_string(value).value_or("");
    } else if (value != 0) {
      utf8 = ansi_to_utf8(native::cell_pointer<const char>(value));
    }
    lua_pushlstring(L, utf8.data(), utf8.size());
  } else if (std::strcmp(type, "wstr") == 0) {
    const char16_t* text = native::cell_pointer<const char16_t>(value);
    const std::string utf8 = text ? platform::text::utf16_to_utf8(text) : std::string();
    lua_pushlstring(L, utf8.data(), utf8.size());
  } else if (std::strcmp(type, "ptr") == 0) {
    lua_pushlightuserdata(L, native::cell_pointer<void>(value));
  } else {
    lua_pushnil(L);
  }
}

// CallNativeFunction: every argument becomes one cell; a table, function or thread argument
// stops the call before the function runs.
int call_native_function(lua_State* L) {
  auto* procedure = static_cast<const native::Procedure*>(lua_touserdata(L, lua_upvalueindex(3)));
  if (!procedure) {
    lua_pushinteger(L, 0);
    return 1;
  }
  const bool caller_cleans = lua_toboolean(L, lua_upvalueindex(2));
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    native::Cell unused = 0;
    if (!argument_cell(L, i, unused)) return luaL_error(L, "unknow argument type");
  }
  native::CallResult result;
  {
    std::vector<native::Cell> cells(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) argument_cell(L, i, cells[static_cast<std::size_t>(i - 1)]);
    result = invoke(procedure, cells, caller_cleans);
  }
  push_result(L, result.value);
  lua_pushnumber(L, result.last_error);
  return 2;
}

// GLibTab.__index(table, key): loads the module named by the key and keeps one object per key.
int glibtab_index(lua_State* L) {
  const int type = lua_type(L, 2);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    lua_pushnil(L);
    return 1;
  }
  native::ModuleHandle handle = 0;
  {
    std::size_t length = 0;
    lua_pushvalue(L, 2);  // converting a number key must not change the key itself
    const char* name = lua_tolstring(L, -1, &length);
    auto loaded = native::load_library(std::string(name, length));
    lua_pop(L, 1);
    if (loaded) handle = *loaded;
  }
  if (handle == 0) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushvalue(L, 2);
  push_dllmanager(L, handle);
  lua_pushvalue(L, -1);
  lua_insert(L, -3);  // object, key, object
  lua_rawset(L, 1);
  return 1;
}

}  // namespace

int open_dllmanager(lua_State* L) {
  const luaL_Reg methods[] = {{"UnLoad", dllmanager_unload}, {"Get", dllmanager_get}, {nullptr, nullptr}};
  const luaL_Reg module[] = {{"Load", dllmanager_load}, {nullptr, nullptr}};
  new_type_module(L, kDllManagerMeta, methods, module);
  return 1;
}

void create_glibtab(lua_State* L) {
  lua_newtable(L);
  luaL_newmetatable(L, kGlobalLibTableMeta);
  lua_pushcfunction(L, glibtab_index);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "GLibTab");
}

}  // namespace kntsetup::script
