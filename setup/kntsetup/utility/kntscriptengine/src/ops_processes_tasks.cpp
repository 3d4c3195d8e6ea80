// Finding processes by name or id and ending them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kntbase/kntprocesstoolhelp.h"
#include "operation_arguments.h"
#include "ops_processes.h"
#include "platform/dos_devices.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/windows.h"

namespace kntsetup::script::process_ops {
namespace {

namespace process = platform::process;
namespace windows = platform::windows;

// A process id as the 32-bit installer takes it from a number.
process::Pid to_pid(int64_t value) { return static_cast<process::Pid>(static_cast<uint64_t>(value)); }

// Lua_TaskKill's window step: WM_SYSCOMMAND/SC_CLOSE, or the message of arguments 3 to 5, posted
// to the top-level window of the class in argument 2.
void post_to_window_class(lua_State* L) {
  const std::string class_name = text_argument(L, 2);
  auto found = windows::find_window(class_name, std::nullopt);
  if (!found || !*found) return;
  uint32_t message = windows::kWmSysCommand;
  uint64_t wparam = windows::kScClose;
  int64_t lparam = 0;
  if (lua_gettop(L) >= 3 && !lua_isnil(L, 3)) {
    message = static_cast<uint32_t>(integer_argument(L, 3));
    wparam = static_cast<uint64_t>(integer_argument(L, 4));
    lparam = integer_argument(L, 5);
  }
  (void)windows::post_message((*found)->hwnd, message, wparam, lparam);
}

// Every process, in snapshot order, whose program file name equals `name` without case.
std::vector<process::Pid> processes_named(const std::string& name) {
  std::vector<process::Pid> found;
  for (const auto& entry : process::snapshot()) {
    // A process whose image cannot be read has no name, and no name matches it.
    if (entry.pid != 0 && !entry.exe_file.empty() &&
        platform::path::equal_names(entry.exe_file, name)) {
      found.push_back(entry.pid);
    }
  }
  return found;
}

}  // namespace

// Lua_TaskKill(pidOrName [, windowClass [, message, wParam, lParam]]): true also when no such
// process runs.
int Lua_TaskKill(lua_State* L) {
  if (lua_gettop(L) >= 2 && !lua_isnil(L, 2)) post_to_window_class(L);
  int64_t pid = -1;
  if (numeric_argument(L, 1)) {
    pid = integer_argument(L, 1);
  } else if (const std::string name = text_argument(L, 1); !name.empty()) {
    // An empty name would match the nameless entries of processes whose image cannot be read.
    CProcessToolHelp lookup;
    lookup.TakeSnapshot();
    pid = lookup.FindProcessIdByName(name);
  }
  if (pid == -1) return push_boolean(L, true);
  return push_boolean(L, TerminateProcessByPid(to_pid(pid)));
}

// Lua_KillAllTaskByName(pidOrName): ends every process of that program file name (or the one
// process of that id). False when none runs or one of them outlives its termination.
int Lua_KillAllTaskByName(lua_State* L) {
  std::vector<process::Pid> targets;
  if (numeric_argument(L, 1)) {
    const int64_t pid = integer_argument(L, 1);
    if (pid != -1) targets.push_back(to_pid(pid));
  } else {
    targets = processes_named(text_argument(L, 1));
  }
  if (targets.empty()) {
    debug_trace("Failed to resolve PID, returning FALSE\n");
    return push_boolean(L, false);
  }
  bool all_ended = true;
  for (process::Pid pid : targets) all_ended = TerminateProcessByPid(pid) && all_ended;
  return push_boolean(L, all_ended);
}

// Lua_KillExplorerByShellTray(): terminates the process of the "Shell_TrayWnd" window with exit
// code 0.
int Lua_KillExplorerByShellTray(lua_State* L) {
  auto tray = windows::find_window("Shell_TrayWnd", std::nullopt);
  if (!tray || !*tray) return push_boolean(L, false);
  auto opened = process::ProcessHandle::open((*tray)->pid);
  if (!opened) {
    KNT_OPERATION_FAILURE("Lua_KillExplorerByShellTray: OpenProcess failed", opened.code());
    return push_boolean(L, false);
  }
  auto terminated = opened->terminate(0);
  if (!terminated) {
    KNT_OPERATION_FAILURE("Lua_KillExplorerByShellTray: TerminateProcess failed", terminated.code());
  }
  return push_boolean(L, terminated.ok());
}

// Lua_GetProcessId(name): the ids of all processes of that program file name, as separate
// results, or -1.
int Lua_GetProcessId(lua_State* L) {
  const std::vector<process::Pid> found = processes_named(text_argument(L, -1));
  if (found.empty()) {
    lua_pushnumber(L, -1);
    return 1;
  }
  luaL_checkstack(L, static_cast<int>(found.size()), "too many processes");
  for (process::Pid pid : found) lua_pushnumber(L, static_cast<lua_Number>(pid));
  return static_cast<int>(found.size());
}

// Lua_GetImagePathByPid(pid): the program's path with a drive letter, or no value.
int Lua_GetImagePathByPid(lua_State* L) {
  const process::Pid pid = to_pid(integer_argument(L, -1));
  std::string path;
  {
    // OpenProcess, then GetProcessImageFileName's NT device path turned back into a drive path.
    auto opened = process::ProcessHandle::open(pid);
    if (!opened) return 0;
    auto image = process::image_path(pid);
    if (!image) return 0;
    auto nt_path = platform::dos_devices::to_nt_path(*image);
    if (!nt_path) return 0;
    path = *nt_path;
    CProcessToolHelp devices;
    if (devices.NtPathToDosPath(path) != 1) return 0;
  }
  push_text(L, path);
  return 1;
}

}  // namespace kntsetup::script::process_ops
