// The window run of start-up: the skin (resource "ZIP" 249) handed to the window kit, the union
// id, the statistics module, the install window and its message loop, then the statistics
// shut-down. Without a display it says so on standard error and ends with exit code 1.
#pragma once

#include <cstdint>
#include <string>

#include <lua.hpp>

#include "installmgr.h"
#include "platform/windows.h"

namespace kntsetup::installer {

inline constexpr uint32_t kSkinResourceId = 249;
inline constexpr uint32_t kDefaultUnionId = 29500;
inline constexpr int kNoDisplayExitCode = 1;

struct WindowRunContext {
  lua_State* state = nullptr;
  CInstallMgr* manager = nullptr;
  platform::windows::Hwnd listener = 0;
  uint32_t app_id = 0;
  std::string log_path{};
};

int RunWindowInstall(const WindowRunContext& context);

// The window run as start-up reaches it: KNTInstaller opens the module it carries (resource "#10"
// 253, the window code and the kit) and runs its entry; a program that links the kit (the tests)
// calls RunWindowInstall directly (window_module/). When the module cannot be opened it says so on
// standard error and returns kNoWindowModuleExitCode.
int RunWindowRoad(const WindowRunContext& context);

inline constexpr uint32_t kWindowModuleResourceId = 253;
inline constexpr char kWindowModuleName[] = "kntinstaller_window.so";
inline constexpr char kWindowModuleEntry[] = "KntRunInstallWindow";
inline constexpr int kNoWindowModuleExitCode = 1;
using WindowModuleEntry = int (*)(const WindowRunContext* context);

// HKCU\SOFTWARE\Corvanta, value UnionId (at most four bytes); the registry status, 0 when read.
uint32_t ReadUnionIdFromRegistry(uint32_t& value);
// The union id of the window run: the registry's, or 29500 when it is missing or below 100.
uint32_t WindowRunUnionId();

}  // namespace kntsetup::installer
