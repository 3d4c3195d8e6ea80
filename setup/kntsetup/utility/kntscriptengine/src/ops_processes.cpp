// Script operations: processes, services, privileges, shell and system. The operations live in
// the ops_processes_*.cpp files by family; this file holds the domain's table and the log.
#include <array>
#include <string>

#include "kntscriptengine/operation_limits.h"
#include "kntscriptengine/script_operations.h"
#include "operation_arguments.h"
#include "ops_processes.h"
#include "rjbase/rjbaselog.h"

namespace kntsetup::script {
namespace {

// Lua_Logout(text): the text to the debugger output and, when the install log is open, an info
// line "[kntscriptengine Lua_Logout: <line>] log:<text>".
int Lua_Logout(lua_State* L) {
  const std::string line = text_argument(L, 1);
  debug_trace(line);
  rjbase::LogInfo("[kntscriptengine {}: {}] log:{}", "Lua_Logout", __LINE__, line);
  return 0;
}

using namespace process_ops;

const std::array kOperations = {
    ScriptOperation{"Lua_Exec", Lua_Exec},
    ScriptOperation{"Lua_ExplorerExec", Lua_ExplorerExec},
    ScriptOperation{"Lua_TaskKill", Lua_TaskKill},
    ScriptOperation{"Lua_SCM", Lua_SCM},
    ScriptOperation{"Lua_GetOSVersion", Lua_GetOSVersion},
    ScriptOperation{"Lua_Logout", Lua_Logout},
    ScriptOperation{"Lua_MsgBox", Lua_MsgBox},
    ScriptOperation{"Lua_IsWow64", Lua_IsWow64},
    ScriptOperation{"Lua_GetProcessId", Lua_GetProcessId},
    ScriptOperation{"Lua_ExitWindows", Lua_ExitWindows},
    ScriptOperation{"Lua_GetModuleFileName", Lua_GetModuleFileName},
    ScriptOperation{"Lua_GetCommandLineArgv", Lua_GetCommandLineArgv},
    ScriptOperation{"Lua_EnablePrivilege", Lua_EnablePrivilege},
    ScriptOperation{"Lua_ExpandEnv", Lua_ExpandEnv},
    ScriptOperation{"Lua_GetImagePathByPid", Lua_GetImagePathByPid},
    ScriptOperation{"Lua_GetDriverInstallPath", Lua_GetDriverInstallPath},
    ScriptOperation{"Lua_KillAllTaskByName", Lua_KillAllTaskByName},
    ScriptOperation{"Lua_KillExplorerByShellTray", Lua_KillExplorerByShellTray},
    ScriptOperation{"Lua_ShellExec", Lua_ShellExec},
    ScriptOperation{"Lua_HttpPost", Lua_HttpPost},
};

}  // namespace

std::span<const ScriptOperation> process_operations() { return kOperations; }

OperationWaitLimits& operation_wait_limits() {
  static OperationWaitLimits limits;
  return limits;
}

}  // namespace kntsetup::script
