// The fatal script error: the message handler of every protected call of the host.
#include <fmt/format.h>

#include "kntscriptengine/fatal_exit_code.h"
#include "kntscriptengine/kntscriptengine.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "rjbase/rjbaselog.h"

namespace kntsetup {
namespace {

// Appended after the error text and call stack in the fatal dialog.
constexpr const char* kFeedbackRequest = "请向我们反馈以上错误信息，以便我们改善产品质量！";
constexpr const char* kCaption = ":-( 杯具，脚本执行时发生错误";
// The registry field of the state that holds the fatal exit code.
constexpr const char* kFatalExitCodeField = "kntsetup.fatal_exit_code";

// Gives 0 when SetFatalErrorExitCode was never called or the field holds a non-number.
int FatalErrorExitCode(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kFatalExitCodeField);
  const int code = lua_type(L, -1) == LUA_TNUMBER ? static_cast<int>(lua_tointeger(L, -1)) : 0;
  lua_pop(L, 1);
  return code;
}

}  // namespace

// `handler` is the slot of the called function; for example, with top 6 and nargs 2 the function
// is at 4, the handler is inserted at 4, and the function and arguments move up to 5..7.
int LuaPCallWithTraceback(lua_State* L, int nargs, int nresults) {
  const int handler = lua_gettop(L) - nargs;
  lua_pushcfunction(L, LuaErrorHandler);
  lua_insert(L, handler);
  const int status = lua_pcall(L, nargs, nresults, handler);
  // Removed after both success and failure, so the results (or the message) end up where the
  // function was.
  lua_remove(L, handler);
  return status;
}

// Appends one line per frame from `level` upward and stops at the first level lua_getstack does
// not have; only level 0 gets the "<call stack>" header and the arrow prefix.
void BuildLuaCallStack(lua_State* L, int level, std::string& text) {
  for (; level >= 0; ++level) {
    lua_Debug record;
    if (!lua_getstack(L, level, &record)) return;
    lua_getinfo(L, "nSlu", &record);
    const char* prefix = "--  | ";
    if (level == 0) {
      text += "      <call stack>\n";
      prefix = "-> | ";
    }
    const char* source = record.source ? record.source : "";
    if (record.name) {
      text += fmt::format("{}{}() : line {} [{} : line {}]\n", prefix, record.name,
                          record.currentline, source, record.linedefined);
    } else {
      text += fmt::format("{}unknown : line {} [{} : line {}]\n", prefix, record.currentline,
                          source, record.linedefined);
    }
  }
}

// Runs as the pcall message handler; after the log and the dialog it exits the process with the
// registered code rather than returning the message.
int LuaErrorHandler(lua_State* L) {
  std::string text;
  {
    const int type = lua_type(L, 1);
    // Only strings and numbers are read as text; a table, nil or other error value shows "(null)".
    const char* message =
        type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, 1) : nullptr;
    text = fmt::format("{}\n", message ? message : "(null)");
  }
  BuildLuaCallStack(L, 0, text);
  // The script error is also kept in the install log, where it outlives the dialog.
  rjbase::LogInfo("[kntscriptengine {}: {}] script error: {}", "LuaErrorHandler", __LINE__, text);
  platform::dialogs::message_box(text + kFeedbackRequest, kCaption, platform::dialogs::kMbIconError);
  platform::exit_process(static_cast<uint32_t>(FatalErrorExitCode(L)));
}

// Stores the code under the registry field read by FatalErrorExitCode.
void SetFatalErrorExitCode(lua_State* L, int code) {
  lua_pushinteger(L, code);
  lua_setfield(L, LUA_REGISTRYINDEX, kFatalExitCodeField);
}

}  // namespace kntsetup
