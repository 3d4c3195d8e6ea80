// The process, service, privilege, shell and system operations, spread over the
// ops_processes*.cpp files and registered from the one table in ops_processes.cpp.
#pragma once

#include <lua.hpp>

namespace kntsetup::script::process_ops {

// Starting programs (ops_processes_exec.cpp).
int Lua_Exec(lua_State* L);
int Lua_ExplorerExec(lua_State* L);
int Lua_ShellExec(lua_State* L);

// Finding and ending processes (ops_processes_tasks.cpp).
int Lua_TaskKill(lua_State* L);
int Lua_KillAllTaskByName(lua_State* L);
int Lua_KillExplorerByShellTray(lua_State* L);
int Lua_GetProcessId(lua_State* L);
int Lua_GetImagePathByPid(lua_State* L);

// Services, privileges and shutting Windows down (ops_processes_services.cpp).
int Lua_SCM(lua_State* L);
int Lua_EnablePrivilege(lua_State* L);
int Lua_ExitWindows(lua_State* L);

// What the system says about itself (ops_processes_system.cpp).
int Lua_GetOSVersion(lua_State* L);
int Lua_IsWow64(lua_State* L);
int Lua_GetModuleFileName(lua_State* L);
int Lua_GetCommandLineArgv(lua_State* L);
int Lua_ExpandEnv(lua_State* L);
int Lua_GetDriverInstallPath(lua_State* L);

// Message boxes (ops_processes_dialogs.cpp).
int Lua_MsgBox(lua_State* L);

// The HTTP report (ops_processes_http.cpp).
int Lua_HttpPost(lua_State* L);

}  // namespace kntsetup::script::process_ops
