#include "kntscriptengine/script_operations.h"

#include <array>
#include <cstring>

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

}  // namespace

std::span<const char* const> script_operation_order() { return kOrder; }

void register_script_operations(lua_State* L) {
  for (const char* name : kOrder) {
    lua_CFunction function = find_operation(name);
    if (!function) continue;  // every name has its domain row; the tests hold them together
    lua_pushcfunction(L, function);
    lua_setglobal(L, name);
  }
}

int raise_not_available(lua_State* L, const char* name) {
  return luaL_error(L, "operation not available: %s", name);
}

}  // namespace kntsetup::script
