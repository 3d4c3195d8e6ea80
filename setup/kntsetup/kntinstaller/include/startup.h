// KNTInstaller's start-up (wWinMain): the install log, the system checks, the command line, the
// two scripts, the single-instance guard, the first script event and the choice between the
// silent run and the window run.
#pragma once

#include <string>
#include <string_view>

#include "kntscriptengine/kntscriptengine.h"

namespace kntsetup::installer {

class CCmdLineParser;
class CInstallMgr;

enum class Road { Silent, Window };

inline constexpr const char* kLogFileName = "Install.log";

// Makes this process the 32-bit windowed installer of the machine: the 32-bit registry view, no
// console for its children, and the Windows environment seeded from the machine. False when there is no usable machine.
bool PrepareProcess();

// Start-up on `engine` with the Windows command line `command_line`, firing the script's events
// through `manager` (whose state is the engine's); returns the exit code.
int RunInstaller(KNTScriptEngine& engine, CInstallMgr& manager, std::string_view command_line);
// The same with an install manager of its own on the engine's state.
int RunInstaller(KNTScriptEngine& engine, std::string_view command_line);

// The temporary folder followed by "Install.log".
std::string InstallLogPath();

// The silent run when the switch InstallSlience is exactly "true", or when the scripts allow
// and ask for it (global_enable_ss_install and global_ss_install); else the window run.
Road ChooseRoad(const CCmdLineParser& command_line, lua_State* L);

// The listener window named by the switch InstallListenWnd (a decimal number), or 0.
uint32_t ListenerWindow(const CCmdLineParser& command_line);

}  // namespace kntsetup::installer
