// The script-visible types and the native-call table, opened by the host at construction.
#pragma once

#include <lua.hpp>

namespace kntsetup::script {

inline constexpr const char* kAStringMeta = "AStringMetaTable";
inline constexpr const char* kWStringMeta = "WStringMetaTable";
inline constexpr const char* kRawBufferMeta = "RawBufferMetaTable";
inline constexpr const char* kDllManagerMeta = "DllManagerMetaTable";
inline constexpr const char* kGlobalLibTableMeta = "GlobalLibTableMetaTable";

// Module openers for luaL_requiref: each returns its module table.
int open_astring(lua_State* L);
int open_wstring(lua_State* L);
int open_rawbuffer(lua_State* L);
int open_dllmanager(lua_State* L);

// Creates the global GLibTab with its metatable.
void create_glibtab(lua_State* L);

// Creates the metatable `meta_name` in the registry with `functions`, its __index first set to
// itself (an __index among `functions` replaces it), and pushes a new module table made of
// `module_functions`.
void new_type_module(lua_State* L, const char* meta_name, const luaL_Reg* functions,
                     const luaL_Reg* module_functions);

}  // namespace kntsetup::script
