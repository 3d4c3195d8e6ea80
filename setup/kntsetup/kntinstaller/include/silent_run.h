// The silent run of start-up: the install without any window. The WebView2 prerequisite, the
// script's install events, the AI-tool helper on its worker thread, the desktop shortcut of the
// tool, the completion events and WM_INSTALL_OK to the listener window. The exit code is 0 on
// success, 1 when the prerequisite or the helper failed, and 2 when the product itself was not
// installed (the install script could not unpack the payload, or a script error ended the run).
#pragma once

#include <cstdint>
#include <string>

#include <lua.hpp>

#include "installmgr.h"
#include "platform/windows.h"

namespace kntsetup::installer {

inline constexpr uint32_t WM_INSTALL_OK = 3014;
// The silent run's exit code when the product was not installed; the install script's own
// exit on a failed unpack uses the same number.
inline constexpr int kSilentInstallFailed = 2;

struct SilentRunContext {
  lua_State* state = nullptr;
  CInstallMgr* manager = nullptr;
  platform::windows::Hwnd listener = 0;  // InstallListenWnd; 0 for none
  std::string log_path{};                // the "Install.log" path, deleted at the next reboot
};

int RunSilentInstall(const SilentRunContext& context);

// Schedules the log path for deletion at the next reboot, unless a delete of it already waits
// (nothing happens when it cannot be).
void ScheduleLogDeletion(const std::string& log_path);

}  // namespace kntsetup::installer
