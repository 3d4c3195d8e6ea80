/*
 * Runs the install script's lifecycle hooks and the work done around them, through one manager
 * bound to the script engine's Lua state. Each hook calls a named global function when the script
 * defines one. InstallInitBefore decides whether this is an upgrade and stores it in
 * legacy_upgrade_. OnInstall ends running tool processes, fires the script hook, and then asks the
 * installed program to back up its AI tool configs, adding an upgrade flag from legacy_upgrade_.
 * Each public step takes mutex_. KillAllToolProcess looks one folder level below Tools in the
 * install path and ends processes running any .exe found there.
 */
#include "installmgr.h"

#include <fmt/format.h>

#include "desktop_launch.h"
#include "source_log.h"
#include "kntbase/kntprocesstoolhelp.h"
#include "kntscriptengine/kntscriptengine.h"
#include "platform/file_writer.h"
#include "platform/find_files.h"
#include "platform/process.h"
#include "rjbase/rjbaselog.h"
#include "script_globals.h"

namespace kntsetup::installer {
namespace {

// KillAllToolProcess writes straight to the log, without the debugger output.
#define TOOLS_LOG(...) \
  rjbase::LogInfo("[installmgr {}: {}] {}", __func__, __LINE__, fmt::format(__VA_ARGS__))

// The exit code given to each tool process that is ended.
constexpr uint32_t kToolExitCode = 10000;

// Empty or all-whitespace text becomes empty. Example: " C:\App \n" becomes "C:\App".
std::string Trim(std::string text) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// global_install_path (trimmed, variables expanded) and global_main_app_name (trimmed).
struct InstallTarget {
  std::string folder;
  std::string program_name;
};

// The path is trimmed before its variables are expanded, so whitespace that comes out of the
// expansion stays.
InstallTarget ReadInstallTarget(lua_State* L) {
  InstallTarget target{Trim(GlobalText(L, "global_install_path")),
                       Trim(GlobalText(L, "global_main_app_name"))};
  ExpandEnvString(target.folder);
  return target;
}

// GetFileAttributesW succeeded and the entry is not a folder; otherwise the error (0 for a
// folder).
platform::Result<bool> IsExistingFile(const std::string& path) {
  auto attributes = platform::file_writer::get_attributes(path);
  if (!attributes) return attributes.error();
  return (*attributes & platform::file_writer::kAttributeDirectory) == 0;
}

// Any error reading the attributes, a missing file included, counts as "does not exist", and so
// does a folder.
bool FileExists(const std::string& path) { return IsExistingFile(path).value_or(false); }

// The text from the last dot of the name on ("" without a dot).
std::string DotExtension(const std::string& name) {
  // Uses rfind, so "a.tar.exe" gives ".exe". The caller compares the result exactly, so only a
  // lowercase ".exe" matches.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Ends every process whose image is the file `image` itself.
void TerminateProcessesRunning(const std::string& image) {
  // A process that cannot be opened is skipped. Only successful terminations are logged.
  for (const platform::process::Pid pid : platform::process::find_by_path(image)) {
    auto process = platform::process::ProcessHandle::open(pid);
    if (!process) continue;
    if (process->terminate(kToolExitCode)) TOOLS_LOG("ended process {} running {}", pid, image);
  }
}

}  // namespace

CInstallMgr& CInstallMgr::Instance() {
  // A function-local static, so it is built on the first call and stays bound to the Lua state the
  // engine held at that moment.
  static CInstallMgr manager(KNTScriptEngine::Instance().state_);
  return manager;
}

CInstallMgr::CInstallMgr(lua_State* L, std::chrono::milliseconds product_wait_limit)
    : state_(L), product_wait_limit_(product_wait_limit) {}

CInstallMgr::~CInstallMgr() = default;

void CInstallMgr::FireEvent(const char* name) {
  // A global that is not a function, nil included, is popped again so the Lua stack stays
  // balanced.
  lua_getglobal(state_, name);
  if (!lua_isfunction(state_, -1)) {
    lua_pop(state_, 1);
    rjbase::LogInfo("[installmgr {}: {}] the script has no {}", __func__, __LINE__, name);
    return;
  }
  rjbase::LogInfo("[installmgr {}: {}] firing {}", __func__, __LINE__, name);
  // A script error ends the process in the host's error handler; the status is not used.
  if (LuaPCallWithTraceback(state_, 0, 0) != LUA_OK) lua_pop(state_, 1);
}

void CInstallMgr::InstallInitBefore() {
  std::lock_guard lock(mutex_);
  FireEvent("KNTSE_BeforeInit");
  // The script can declare an upgrade directly. Otherwise an upgrade is detected when the install
  // folder already holds the main program or Uninstall.exe. An empty program name skips the first
  // of those checks.
  legacy_upgrade_ = GlobalFlag(state_, "is_upgrade");
  const InstallTarget target = ReadInstallTarget(state_);
  if (!legacy_upgrade_ && !target.folder.empty()) {
    legacy_upgrade_ = (!target.program_name.empty() &&
                       FileExists(fmt::format("{}\\{}", target.folder, target.program_name))) ||
                      FileExists(fmt::format("{}\\Uninstall.exe", target.folder));
  }
  INSTALLMGR_LOG(L"[AiConfigBackup] pre-install state: legacyUpgrade=%d, installPath=%ls.",
                 legacy_upgrade_ ? 1 : 0, WIDE_ARG(target.folder));
}

void CInstallMgr::BeforeInstall() {
  std::lock_guard lock(mutex_);
  FireEvent("KNTSE_BeforeInstall");
}

void CInstallMgr::OnInstall() {
  std::lock_guard lock(mutex_);
  // Tools are ended before the script's OnInstall hook runs, and the config backup runs after it.
  KillAllToolProcess(state_);
  FireEvent("KNTSE_OnInstall");
  BackupAiToolProviderConfigs();
}

void CInstallMgr::BeforeComplete() {
  std::lock_guard lock(mutex_);
  FireEvent("KNTSE_BeforeComplete");
}

void CInstallMgr::AfterComplete() {
  std::lock_guard lock(mutex_);
  FireEvent("KNTSE_AfterComplete");
}

void CInstallMgr::BackupAiToolProviderConfigs() {
  std::lock_guard lock(mutex_);
  const InstallTarget target = ReadInstallTarget(state_);
  if (target.folder.empty() || target.program_name.empty()) {
    INSTALLMGR_LOG(L"[AiConfigBackup] skipped: missing install path or executable name.");
    return;
  }
  const std::string program = fmt::format("{}\\{}", target.folder, target.program_name);
  auto exists = IsExistingFile(program);
  // Both an attribute error and a folder at that path skip the backup. The logged code is 0 for a
  // folder.
  if (!exists || !*exists) {
    INSTALLMGR_LOG(L"[AiConfigBackup] skipped: executable not found, path=%ls, error=%lu.",
                   WIDE_ARG(program), static_cast<unsigned long>(exists.code()));
    return;
  }
  // The legacy-upgrade switch is added only when InstallInitBefore found an upgrade.
  const char* parameters = legacy_upgrade_ ? "--backup-ai-tool-configs --legacy-upgrade"
                                           : "--backup-ai-tool-configs";
  // Runs the program as the desktop user and waits up to product_wait_limit_. The result is only
  // logged, and nothing here stops the install on a failure.
  const DesktopRunResult run = RunAsDesktopUserWithin(program, parameters, product_wait_limit_);
  INSTALLMGR_LOG(
      L"[AiConfigBackup] completed: legacyUpgrade=%d, launchResult=%d, exitCode=%lu, path=%ls.",
      legacy_upgrade_ ? 1 : 0, run.succeeded() ? 1 : 0, static_cast<unsigned long>(run.exit_code),
      WIDE_ARG(program));
}

void KillAllToolProcess(lua_State* L) {
  // Builds the path from global_install_path as it stands, with no trimming or variable expansion,
  // unlike ReadInstallTarget.
  const std::string tools = GlobalText(L, "global_install_path") + "\\" + "Tools\\";
  TOOLS_LOG("strAppPath:{}", tools);
  // If the Tools folder cannot be listed, the function returns without logging. Folders nested
  // deeper than one level are not searched.
  auto folders = platform::find_files::find(tools + "*.*");
  if (!folders) return;
  for (const auto& folder : *folders) {
    // A linked folder does not belong to the Tools tree: what it points at may be anywhere.
    if (!folder.is_directory() || folder.is_link() || folder.name == "." || folder.name == "..") {
      continue;
    }
    TOOLS_LOG("{}", folder.path);
    auto files = platform::find_files::find(folder.path + "\\*.*");
    if (!files) continue;
    for (const auto& file : *files) {
      if (file.is_directory() || DotExtension(file.name) != ".exe") continue;
      TOOLS_LOG("2:----{}", file.name);
      TerminateProcessesRunning(file.path);
    }
  }
}

}  // namespace kntsetup::installer
