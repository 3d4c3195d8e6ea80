// How the script operations read their arguments and report failures: texts by position (a
// number reads as its Lua text, nil or a missing argument as the empty text), flags by Lua truth,
// integers as the 32-bit installer converts them, and the debugger-output trace lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <lua.hpp>

namespace kntsetup::script {

// The text of the argument at `index` (negative indexes count from the top): a string as it is,
// a number in its Lua text form (the stack value itself is not converted), anything else "".
// An index beyond the arguments given reads as "".
std::string text_argument(lua_State* L, int index);
// false for nil, false and a missing argument; true for every other value.
bool flag_argument(lua_State* L, int index);
// A number, or a text that reads as one (lua_isnumber); never true for a missing argument.
bool numeric_argument(lua_State* L, int index);
// lua_tointeger as the 32-bit installer does it: rounded to the nearest; anything else 0.
int64_t integer_argument(lua_State* L, int index);

// ExpandEnvironmentStrings into a 260-character buffer: a text whose expansion does not fit is
// left as it was (and a debugger line says so).
std::string expand_path(std::string text);
// PathFileExistsW: a file or a folder of the machine.
bool path_exists(std::string_view path);

// Pushes a UTF-8 text.
void push_text(lua_State* L, std::string_view text);
// Pushes a boolean result and returns 1, the operation's result count.
int push_boolean(lua_State* L, bool value);

// One line to the debugger output.
void debug_trace(std::string_view text);
// A failure trace followed by the line that says where and with which error.
void debug_failure(std::string_view text, std::string_view file, int line, uint32_t error);

}  // namespace kntsetup::script

#define KNT_OPERATION_FAILURE(text, error) \
  ::kntsetup::script::debug_failure((text), __FILE_NAME__, __LINE__, (error))
