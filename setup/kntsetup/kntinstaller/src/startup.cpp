/*
 * Starts the installer. It opens the log, refuses unsupported processors and Windows versions,
 * reads the listener window from the command line, runs the two embedded scripts, takes the
 * single-instance mutex and hands off to the silent or the windowed run. Each refusal logs and
 * returns 0. ChooseRoad and GuardSingleInstance read globals the scripts set, so they must follow
 * run_scripts. The instance guard is held until RunInstaller returns.
 */
#include "startup.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "cmdlineparser.h"
#include "installmgr.h"
#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/file_ops.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/temp_path.h"
#include "platform/text.h"
#include "rjbase/rjbaselog.h"
#include "script_globals.h"
#include "silent_run.h"
#include "single_instance.h"
#include "system_checks.h"
#include "window_run.h"

namespace kntsetup::installer {
namespace {

// Start-up's own log lines: "[kntinstaller <function>: <line>] <text>".
#define STARTUP_LOG(...) \
  rjbase::LogInfo("[kntinstaller {}: {}] {}", __func__, __LINE__, fmt::format(__VA_ARGS__))

// Deletes the undated "Install.log" left by an earlier run, then opens the day's log.
void open_install_log(const std::string& log_path) {
  (void)platform::file_ops::remove_file(log_path);  // usually absent: nothing to report
  // The code page and its UTF-8 fallback match those the statistics module uses for its host text.
  auto machine = platform::Machine::current();
  const uint32_t code_page = machine ? (*machine)->settings().ansi_code_page : 65001;
  auto ansi = platform::text::utf8_to_ansi(log_path, code_page);
  // The logger gets the ANSI form of the path, or the UTF-8 path if conversion fails.
  rjbase::CRJBaseLog::Instance().InitLogger(ansi ? *ansi : log_path);
}

// The processor and the Windows version; false after the refusal was shown.
bool check_system() {
  // This is 0 when the machine settings can't be read.
  const uint16_t architecture = NativeProcessorArchitecture();
  if (!IsSupportedArchitecture(architecture)) {
    STARTUP_LOG("processor architecture {} is not supported", architecture);
    platform::dialogs::message_box(kArchitectureRefusal, kNotice, platform::dialogs::kMbIconWarning);
    return false;
  }
  uint32_t major = 0, minor = 0, build = 0;
  // When the numbers can't be read, IsSupportedVersion refuses, and the log shows zeros.
  const bool known = GetNtVersionNumbers(major, minor, build);
  if (!IsSupportedVersion(known, major, build)) {
    // Flag bits are masked off the build before it is shown.
    STARTUP_LOG("Windows {}.{} build {} is not supported", major, minor, build & ~kBuildFlagBits);
    platform::dialogs::message_box(VersionRefusalText(), kNotice, platform::dialogs::kMbIconWarning);
    return false;
  }
  STARTUP_LOG("Windows {}.{} build {}, processor architecture {}", major, minor,
              build & ~kBuildFlagBits, architecture);
  return true;
}

bool run_scripts(KNTScriptEngine& engine) {
  // The order matters: the globals script runs before the install script, and the first failure
  // stops start-up.
  for (const char* name : {"GLOBAL_VAR.LUAC", "INSTSCRIPT.LUAC"}) {
    if (!engine.DoResLua("LUA", name)) {
      platform::dialogs::debug_output(fmt::format("DoResLua failed, {}", name));
      STARTUP_LOG("DoResLua failed, {}", name);
      return false;
    }
  }
  STARTUP_LOG("scripts GLOBAL_VAR.LUAC and INSTSCRIPT.LUAC ran");
  return true;
}

}  // namespace

bool PrepareProcess() {
  // Registry access uses the 32-bit view.
  platform::registry::set_process_is_32bit(true);
  // A windowed program: the programs it starts without redirected handles write nowhere.
  platform::console::set_program_kind(platform::console::ProgramKind::Windowed);
  auto machine = platform::Machine::current();
  if (!machine) return false;
  // A failed environment seeding makes PrepareProcess return false.
  return platform::env::seed_from_machine(**machine).ok();
}

// The same temporary-folder path is rebuilt for each caller.
std::string InstallLogPath() { return platform::temp_path() + kLogFileName; }

uint32_t ListenerWindow(const CCmdLineParser& command_line) {
  std::string value;
  if (!command_line.GetValue("InstallListenWnd", value)) return 0;
  // wcstoul with base 10: leading digits, 0 when there are none, the largest value on overflow.
  const unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
  // "12ab" gives 12, "" gives 0, and "5000000000" or "-1" (which strtoull wraps to its largest
  // value) is clamped to UINT32_MAX.
  return number > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(number);
}

Road ChooseRoad(const CCmdLineParser& command_line, lua_State* L) {
  std::string silent;
  // The switch is read under this exact spelling, and only the value "true" counts.
  if (command_line.GetValue("InstallSlience", silent) && silent == "true") return Road::Silent;
  // The scripts must both enable and request silent mode.
  if (GlobalFlag(L, "global_enable_ss_install") && GlobalFlag(L, "global_ss_install")) {
    return Road::Silent;
  }
  return Road::Window;
}

int RunInstaller(KNTScriptEngine& engine, std::string_view command_line_text) {
  // The manager works on the engine's Lua state and lives only for this call.
  CInstallMgr manager(engine.state_);
  return RunInstaller(engine, manager, command_line_text);
}

int RunInstaller(KNTScriptEngine& engine, CInstallMgr& manager,
                 std::string_view command_line_text) {
  open_install_log(InstallLogPath());
  STARTUP_LOG("KNTInstaller starting: {}", command_line_text);
  // An unsupported system ends the run with 0 after the warning box.
  if (!check_system()) return 0;

  const CCmdLineParser command_line(command_line_text);
  const uint32_t listener = ListenerWindow(command_line);
  STARTUP_LOG("listener window {}", listener);
  if (!run_scripts(engine)) return 0;
  lua_State* L = engine.state_;
  // This is set after the scripts ran, so any value they assigned is overwritten.
  SetGlobalText(L, "global_specialized_tool_argument", "install_codex");

  SingleInstance instance = GuardSingleInstance(L);
  std::string unused;
  // Any InstallSlience value, even an empty one, lets a second installer continue.
  if (instance.another_instance && !command_line.GetValue("InstallSlience", unused)) {
    platform::dialogs::debug_output("CreateAppInstance return true");
    STARTUP_LOG("another installer is running; this one ends");
    return 0;
  }
  STARTUP_LOG("single instance: {}, app id {}",
              instance.another_instance ? "another installer runs" : "first", instance.app_id);

  // COM and GDI+ need no start-up on this platform.
  manager.InstallInitBefore();
  // The silent and windowed runs share the manager, the listener and the log path.
  const Road road = ChooseRoad(command_line, L);
  STARTUP_LOG("run chosen: {}", road == Road::Silent ? "silent" : "window");
  if (road == Road::Silent) {
    return RunSilentInstall(
        {.state = L, .manager = &manager, .listener = listener, .log_path = InstallLogPath()});
  }
  // The app id is 0 when the script named the mutex.
  return RunWindowRoad({.state = L,
                        .manager = &manager,
                        .listener = listener,
                        .app_id = static_cast<uint32_t>(instance.app_id),
                        .log_path = InstallLogPath()});
}

}  // namespace kntsetup::installer
