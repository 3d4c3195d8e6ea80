// The exit code with which the fatal script-error dialog ends the process (LuaErrorHandler).
// It is 0 unless set: the silent run sets a non-zero one, so that a failed install is never
// reported as a success.
#pragma once

#include <lua.hpp>

namespace kntsetup {

void SetFatalErrorExitCode(lua_State* L, int code);

}  // namespace kntsetup
