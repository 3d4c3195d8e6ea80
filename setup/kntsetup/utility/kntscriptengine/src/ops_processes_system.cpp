// What the system says about itself, message boxes and the HTTP report.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kntbase/kntprocesstoolhelp.h"
#include "operation_arguments.h"
#include "ops_processes.h"
#include "platform/dialogs.h"
#include "platform/native_modules.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/system_info.h"
#include "rjbase/chttpclient.h"

namespace kntsetup::script::process_ops {
namespace {

namespace system_info = platform::system_info;

// Lua_HttpPost's transfer: connect within 13 s, all done within 15 s.
constexpr int32_t kPostConnectTimeout = 13;
constexpr int32_t kPostTimeout = 15;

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

// Lua_MsgBox(text [, caption [, flags]]): the button pressed, 0 when no box could be shown.
int Lua_MsgBox(lua_State* L) {
  const int count = lua_gettop(L);
  std::string text;
  std::string caption;
  uint32_t flags = 0;
  if (count >= 1 && count <= 3) {
    text = text_argument(L, 1);
    caption = text_argument(L, 2);
    if (count == 3) flags = static_cast<uint32_t>(integer_argument(L, 3));
  }
  const int answer = platform::dialogs::message_box(text, caption, flags);
  lua_pushnumber(L, answer);
  return 1;
}

// Lua_HttpPost(url, body): true when the transfer completed, whatever the HTTP status. An empty
// URL sends nothing and is false.
int Lua_HttpPost(lua_State* L) {
  const std::string url = text_argument(L, 1);
  const std::string body = text_argument(L, 2);
  int code = -1;
  if (!url.empty()) {
    rjbase::CHttpClient client(false, kPostConnectTimeout, kPostTimeout);
    std::string response;  // not looked at
    code = client.Post(url, body, &response);
  }
  debug_trace(fmt::format("Post Url code: {}", code));
  return push_boolean(L, code == 0);
}

}  // namespace kntsetup::script::process_ops
