// What the system says about itself.
#include <string>
#include <vector>

#include "kntbase/kntprocesstoolhelp.h"
#include "operation_arguments.h"
#include "ops_processes.h"
#include "platform/native_modules.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/system_info.h"

namespace kntsetup::script::process_ops {
namespace {

namespace system_info = platform::system_info;

// The drives of GetLogicalDrives (letters A to the 31st) that are fixed disks, as "X:".
std::vector<std::string> fixed_drives() {
  std::vector<std::string> drives;
  const uint32_t mask = system_info::logical_drives().value_or(0);
  for (int bit = 0; bit < 31; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const std::string drive = std::string(1, static_cast<char>('A' + bit)) + ":";
    if (system_info::drive_type(drive + "\\") == system_info::DriveType::Fixed) {
      drives.push_back(drive);
    }
  }
  return drives;
}

std::string driver_install_path() {
  const std::string program_files = expand_path("%ProgramFiles%\\");
  const std::vector<std::string> drives = fixed_drives();
  if (drives.size() < 2 || program_files.size() < 2) return program_files;
  // The first fixed drive (normally the system drive) is only the fall-back.
  for (size_t i = 1; i < drives.size(); ++i) {
    const std::string candidate = drives[i] + program_files.substr(2);
    if (path_exists(candidate)) return candidate;
  }
  return program_files;
}

}  // namespace

// Lua_GetOSVersion(): the major version as GetVersion reports it to a program without a
// compatibility manifest.
int Lua_GetOSVersion(lua_State* L) {
  lua_pushnumber(L, system_info::get_version().value_or(0) & 0xFF);
  return 1;
}

// Lua_IsWow64(): whether this 32-bit program runs on 64-bit Windows.
int Lua_IsWow64(lua_State* L) {
  return push_boolean(L, system_info::is_wow64_process().value_or(false));
}

// Lua_GetModuleFileName([moduleName]): the path of that loaded module, or of the program itself.
int Lua_GetModuleFileName(lua_State* L) {
  std::string path;
  if (lua_gettop(L) >= 1) {
    if (auto module = platform::native::loaded_module_path(text_argument(L, 1))) path = *module;
  }
  if (path.empty()) path = platform::program::program_path();
  push_text(L, path);
  return 1;
}

// Lua_GetCommandLineArgv(): the words of the process's command line at 1 to n, or no value.
int Lua_GetCommandLineArgv(lua_State* L) {
  const std::vector<std::string> words =
      platform::process::split_command_line(platform::process::current_command_line());
  if (words.empty()) return 0;
  lua_createtable(L, static_cast<int>(words.size()), 0);
  for (size_t i = 0; i < words.size(); ++i) {
    push_text(L, words[i]);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// Lua_ExpandEnv(text): the expansion of the last argument; "" when it does not fit the
// 260-character buffer.
int Lua_ExpandEnv(lua_State* L) {
  std::string text = text_argument(L, -1);
  if (!ExpandEnvString(text)) text.clear();
  push_text(L, text);
  return 1;
}

// Lua_GetDriverInstallPath(): "%ProgramFiles%\" on the first fixed drive after the first one
// where that folder exists, else "%ProgramFiles%\" itself.
int Lua_GetDriverInstallPath(lua_State* L) {
  push_text(L, driver_install_path());
  return 1;
}

}  // namespace kntsetup::script::process_ops
