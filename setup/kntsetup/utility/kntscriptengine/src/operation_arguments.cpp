/*
 * Reads script arguments by stack position and wraps small host calls used by the operations.
 * Every reader first treats index 0, a positive index above the top, or a negative index reaching
 * below the bottom as a missing argument with a neutral result. Texts are copied out of Lua with
 * their length, and the trace helpers only write to the debugger output.
 */
#include "operation_arguments.h"

#include <fmt/format.h>

#include "kntbase/kntprocesstoolhelp.h"
#include "platform/dialogs.h"
#include "platform/file_writer.h"
#include "script_values.h"

namespace kntsetup::script {

std::string text_argument(lua_State* L, int index) {
  const int top = lua_gettop(L);
  // The ternary binds looser than ||. With top 3, indexes 4, 0 and -4 are all missing, while -3 is
  // the first argument.
  if (index < 0 ? -index > top : index > top || index == 0) return {};
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  // A copy, so that a number argument stays a number for whoever looks at it later.
  lua_pushvalue(L, index);
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // The length is kept so that embedded zero bytes survive.
  std::string out(text ? text : "", text ? length : 0);
  lua_pop(L, 1);
  return out;
}

bool flag_argument(lua_State* L, int index) {
  const int top = lua_gettop(L);
  if (index < 0 ? -index > top : index > top || index == 0) return false;
  return lua_toboolean(L, index) != 0;
}

bool numeric_argument(lua_State* L, int index) {
  const int top = lua_gettop(L);
  if (index < 0 ? -index > top : index > top || index == 0) return false;
  return lua_isnumber(L, index) != 0;
}

int64_t integer_argument(lua_State* L, int index) {
  const int top = lua_gettop(L);
  if (index < 0 ? -index > top : index > top || index == 0) return 0;
  return to_rounded_integer(L, index);
}

std::string expand_path(std::string text) {
  (void)ExpandEnvString(text);  // a text that does not fit stays as it was
  return text;
}

bool path_exists(std::string_view path) {
  // An empty path is false before any attribute query.
  return !path.empty() && platform::file_writer::get_attributes(path).ok();
}

void push_text(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

int push_boolean(lua_State* L, bool value) {
  lua_pushboolean(L, value ? 1 : 0);
  return 1;
}

void debug_trace(std::string_view text) { platform::dialogs::debug_output(text); }

void debug_failure(std::string_view text, std::string_view file, int line, uint32_t error) {
  platform::dialogs::debug_output(
      fmt::format("{}\nFile: {}, Line: {}, GetLastError: {}", text, file, line, error));
}

}  // namespace kntsetup::script
