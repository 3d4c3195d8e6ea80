// Starting programs: through the shell (waiting or not), or as the desktop user.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kntbase/kntprocesstoolhelp.h"
#include "kntscriptengine/operation_limits.h"
#include "operation_arguments.h"
#include "ops_processes.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/shell_execute.h"
#include "platform/windows.h"

namespace kntsetup::script::process_ops {
namespace {

namespace shell = platform::shell;

// The shell's pin verbs count as done whatever the shell answers.
constexpr std::array<std::string_view, 4> kPinVerbs = {"Startpin", "Startunpin", "Taskbarpin",
                                                      "Taskbarunpin"};

bool is_pin_verb(std::string_view verb) {
  return std::any_of(kPinVerbs.begin(), kPinVerbs.end(),
                     [&](std::string_view pin) { return platform::path::equal_names(verb, pin); });
}

bool is_unpin_verb(std::string_view verb) {
  return platform::path::equal_names(verb, "Startunpin") ||
         platform::path::equal_names(verb, "Taskbarunpin");
}

// ShellExecuteEx with the default verb, hidden, then a wait for the started program within the
// operation's bound. True when the program was started and ended in time (its exit code is not
// looked at); a program still running at the bound is left running and the result is false.
bool execute_and_wait(const std::string& file, const std::string& parameters,
                      const std::string& folder) {
  auto executed = shell::execute({.verb = "",
                                  .file = file,
                                  .parameters = parameters,
                                  .directory = folder,
                                  .show_command = platform::windows::kSwHide,
                                  .keep_process = true});
  if (!executed) {
    KNT_OPERATION_FAILURE(fmt::format("Lua_Exec: ShellExecuteEx {} failed", file), executed.code());
    return false;
  }
  if (!executed->process) return true;  // a document or a URL: nothing to wait for
  auto ended = executed->process->wait(operation_wait_limits().exec_wait);
  if (!ended) {
    KNT_OPERATION_FAILURE(
        fmt::format("Lua_Exec: {} still runs after {} ms; no longer waiting", file,
                    operation_wait_limits().exec_wait.count()),
        ended.code());
    return false;
  }
  return true;
}

}  // namespace

// Lua_Exec(file, verb, parameters, wait, asDesktopUser)
int Lua_Exec(lua_State* L) {
  std::string file = text_argument(L, 1);
  const std::string verb = text_argument(L, 2);
  std::string parameters;
  std::string folder;
  if (!shell::path_is_url(file)) {
    file = expand_path(std::move(file));
    if (!path_exists(file)) {
      if (is_unpin_verb(verb)) return push_boolean(L, true);
      debug_trace(fmt::format("Fun:{}, Description:{} it's not exists!\r\n", "Lua_Exec", file));
      return push_boolean(L, false);
    }
    parameters = text_argument(L, 3);
    folder = platform::path::parent(file);
  }
  if (flag_argument(L, 5)) return push_boolean(L, RunAsDesktopUser(file, parameters, false, nullptr));
  if (flag_argument(L, 4)) return push_boolean(L, execute_and_wait(file, parameters, folder));
  auto executed = shell::execute({.verb = verb,
                                  .file = file,
                                  .parameters = parameters,
                                  .directory = folder,
                                  .show_command = platform::windows::kSwShowNormal});
  if (!executed && !is_pin_verb(verb)) {
    KNT_OPERATION_FAILURE(fmt::format("Lua_Exec: ShellExecute {} {} failed", verb, file),
                          executed.code());
  }
  return push_boolean(L, executed.ok() || is_pin_verb(verb));
}

// Lua_ExplorerExec(file, parameters): the program as the desktop user, texts as given.
int Lua_ExplorerExec(lua_State* L) {
  const std::string file = text_argument(L, 1);
  const std::string parameters = text_argument(L, 2);
  return push_boolean(L, RunAsDesktopUser(file, parameters, false, nullptr));
}

// Lua_ShellExec(file, parameters): "open", hidden, no working folder, no wait.
int Lua_ShellExec(lua_State* L) {
  const std::string file = text_argument(L, 1);
  const std::string parameters = text_argument(L, 2);
  auto executed = shell::execute({.verb = "open",
                                  .file = file,
                                  .parameters = parameters,
                                  .directory = "",
                                  .show_command = platform::windows::kSwHide});
  if (!executed) {
    KNT_OPERATION_FAILURE(fmt::format("Lua_ShellExec: ShellExecuteEx {} failed", file),
                          executed.code());
  }
  return push_boolean(L, executed.ok());
}

}  // namespace kntsetup::script::process_ops
