// What the registry and file operations share beyond the argument conventions of
// operation_arguments.h: their common trace, the shell's folder and pattern tests, and the file
// operations that live in files of their own.
#pragma once

#include <string>
#include <string_view>

#include <lua.hpp>

#include "operation_arguments.h"

namespace kntsetup::script {

// Argument `index` as text with its environment variables expanded (260-character buffer).
std::string expanded_argument(lua_State* L, int index);

// "Fun:<operation>, Description:<path> it's not exists!" to the debugger output.
void trace_missing(std::string_view operation, std::string_view path);

// PathIsDirectory: a folder, or a link to one.
bool path_is_directory(std::string_view path);
// What a shell file operation can take as its source: an existing file or folder, or a pattern
// whose last component holds the wildcards * or ? and matches something.
bool source_exists(std::string_view path);

// The older name of push_boolean (operation_arguments.h), kept for code written against it.
inline int push_result(lua_State* L, bool value) { return push_boolean(L, value); }

// The file operations kept in files of their own (ops_files_tree.cpp, ops_files_shell.cpp);
// the table of ops_files.cpp registers them.
int Lua_DelFileRecursive(lua_State* L);
int Lua_DelFileRecursiveEx(lua_State* L);
int Lua_CreateShortcut(lua_State* L);
int Lua_RegVarByCSIDL(lua_State* L);
int Lua_ExtractResource(lua_State* L);
int Lua_GetTempFileName(lua_State* L);
int Lua_GetTempPath(lua_State* L);
int Lua_PathYetAnotherMakeUniqueName(lua_State* L);

}  // namespace kntsetup::script
