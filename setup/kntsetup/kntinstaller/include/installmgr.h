// CInstallMgr: the one place where the installer application fires the install script's events
// (KNTSE_BeforeInit, KNTSE_BeforeInstall, KNTSE_OnInstall, KNTSE_BeforeComplete,
// KNTSE_AfterComplete), one at a time under one lock. Around KNTSE_OnInstall it ends the tool
// programs running from the install folder's Tools tree and, afterwards, has the freshly
// installed product back up its AI-tool configuration.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include <lua.hpp>

#include "child_wait_limits.h"

namespace kntsetup::installer {

class CInstallMgr {
 public:
  // The process's manager, on the process's script host (KNTScriptEngine::Instance).
  static CInstallMgr& Instance();

  // A manager firing the events of the script state `L` (tests make their own).
  // `product_wait_limit` bounds the wait for the product's backup run.
  explicit CInstallMgr(lua_State* L,
                       std::chrono::milliseconds product_wait_limit = kProductProgramWaitLimit);
  virtual ~CInstallMgr();
  CInstallMgr(const CInstallMgr&) = delete;
  CInstallMgr& operator=(const CInstallMgr&) = delete;

  // Fires KNTSE_BeforeInit, then settles the legacy-upgrade flag: the script's is_upgrade, or
  // the product's main program or Uninstall.exe found in the install folder.
  void InstallInitBefore();
  void BeforeInstall();  // KNTSE_BeforeInstall
  // KillAllToolProcess, KNTSE_OnInstall, then BackupAiToolProviderConfigs.
  void OnInstall();
  void BeforeComplete();  // KNTSE_BeforeComplete
  void AfterComplete();   // KNTSE_AfterComplete

  // Starts the installed product with "--backup-ai-tool-configs" (and "--legacy-upgrade" on a
  // legacy upgrade) as the desktop user and waits for it; the outcome is only logged.
  void BackupAiToolProviderConfigs();

  bool legacy_upgrade() const { return legacy_upgrade_; }
  lua_State* state() const { return state_; }

 private:
  // Calls the script global `name` when it is a function; does nothing otherwise.
  void FireEvent(const char* name);

  lua_State* state_;
  std::chrono::milliseconds product_wait_limit_;
  std::recursive_mutex mutex_;
  bool legacy_upgrade_ = false;
};

// Ends the running tool programs of the install folder's Tools tree: for each ".exe" directly in
// a sub-folder of "<global_install_path>\Tools", every process running that very file is
// terminated with exit code 10000. Processes elsewhere with the same file name are left alone.
void KillAllToolProcess(lua_State* L);

}  // namespace kntsetup::installer
