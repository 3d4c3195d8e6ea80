/*
 * Keeps two installers from running at once with a named mutex. The name comes from a script-set
 * global, or else from a fixed prefix plus the app id. If the mutex already existed, the running
 * installer's window is brought forward. The mutex lives in the returned guard for as long as the
 * caller keeps it.
 */
#include "single_instance.h"

#include <fmt/format.h>

#include "kntbase/kntprocesstoolhelp.h"
#include "platform/dialogs.h"
#include "platform/windows.h"
#include "script_globals.h"

namespace kntsetup::installer {
namespace {

// SwitchToThisWindow on the running installer's window, when it has one.
void bring_running_installer_forward() {
  auto window = platform::windows::find_window(std::string_view(kInstallWindowClass), std::nullopt);
  // Both the lookup and a non-null result are required.
  if (window && *window) (void)platform::windows::set_foreground((*window)->hwnd);
}

}  // namespace

SingleInstance GuardSingleInstance(lua_State* L) {
  SingleInstance guard;
  const std::string script_name = GlobalText(L, "global_install_mutex_guid");
  const int64_t app_id = GlobalInteger(L, "global_app_id");
  const std::string prefix = script_name.empty() ? kInstanceMutexPrefix : script_name;
  // The app id enters the name only with the default prefix. A script-given name records 0.
  guard.app_id = script_name.empty() ? app_id : 0;
  const std::string name = MakeInstanceMutexName(prefix, static_cast<int>(guard.app_id));

  auto mutex = platform::NamedMutex::create(name);
  // If the mutex can't be made, the guard reports no other instance, so start-up goes on without a
  // mutex.
  if (!mutex) {
    platform::dialogs::debug_output(fmt::format("instance mutex: {}", mutex.error().message));
    return guard;
  }
  guard.another_instance = mutex->already_existed();
  guard.mutex.emplace(std::move(*mutex));
  if (guard.another_instance) bring_running_installer_forward();
  return guard;
}

}  // namespace kntsetup::installer
