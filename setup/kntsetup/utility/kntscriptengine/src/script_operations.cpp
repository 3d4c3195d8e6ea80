#include "kntscriptengine/script_operations.h"

#include <array>
#include <cstring>
#include <exception>

namespace kntsetup::script {
namespace {

constexpr std::array<const char*, 42> kOrder = {
    "Lua_UnCompress7z",        "Lua_RegSvr32",
    "Lua_RegistDll",           "Lua_RegQuery",
    "Lua_RegAdd",              "Lua_RegDel",
    "Lua_CreateShortcut",      "Lua_CreateDirectory",
    "Lua_CopyFile",            "Lua_MoveFile",
    "Lua_RenameFile",          "Lua_DeleteFile",
    "Lua_DeleteFileEx",        "Lua_Exec",
    "Lua_ExplorerExec",        "Lua_TaskKill",
    "Lua_SCM",                 "Lua_RegVarByCSIDL",
    "Lua_ExtractResource",     "Lua_GetOSVersion",
    "Lua_Logout",              "Lua_MsgBox",
    "Lua_DelFileRecursive",    "Lua_DelFileRecursiveEx",
    "Lua_DeleteFileAfterReboot", "Lua_IsWow64",
    "Lua_GetProcessId",        "Lua_ExitWindows",
    "Lua_GetModuleFileName",   "Lua_GetCommandLineArgv",
    "Lua_EnablePrivilege",     "Lua_GetTempFileName",
    "Lua_GetTempPath",         "Lua_ExpandEnv",
    "Lua_GetImagePathByPid",   "Lua_GetDriverInstallPath",
    "Lua_KillAllTaskByName",   "Lua_KillExplorerByShellTray",
    "Lua_PathFileExists",      "Lua_PathYetAnotherMakeUniqueName",
    "Lua_ShellExec",           "Lua_HttpPost",
};

lua_CFunction find_operation(const char* name) {
  for (auto domain : {registry_operations(), file_operations(), process_operations(),
                      extraction_operations()}) {
    for (const ScriptOperation& operation : domain) {
      if (std::strcmp(operation.name, name) == 0) return operation.function;
    }
  }
  return nullptr;
}

// Calls the operation held in the first upvalue. A C++ exception must not unwind through Lua's
// C frames: it is caught here and raised again as a Lua error once the handler has ended (a Lua
// error jumps, so it is never raised from inside the handler).
int guarded_operation(lua_State* L) {
  const auto operation = lua_tocfunction(L, lua_upvalueindex(1));
  bool failed = false;
  try {
    return operation(L);
  } catch (const std::exception& e) {
    lua_pushfstring(L, "script operation failed: %s", e.what());
    failed = true;
  } catch (...) {
    lua_pushstring(L, "script operation failed: unknown exception");
    failed = true;
  }
  return failed ? lua_error(L) : 0;
}

}  // namespace

std::span<const char* const> script_operation_order() { return kOrder; }

void register_script_operations(lua_State* L) {
  for (const char* name : kOrder) {
    lua_CFunction function = find_operation(name);
    // Every name has its row in a domain table; a missing one is a build defect, raised loudly.
    if (!function) luaL_error(L, "script operation %s has no row in its domain table", name);
    lua_pushcfunction(L, function);
    lua_pushcclosure(L, guarded_operation, 1);
    lua_setglobal(L, name);
  }
}

}  // namespace kntsetup::script
