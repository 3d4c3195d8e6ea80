// KNTInstaller's entry point.
#include "installmgr.h"
#include "kntscriptengine/kntscriptengine.h"
#include "platform/dialogs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "startup.h"

int main() {
  using namespace kntsetup::installer;
  if (!PrepareProcess()) {
    platform::dialogs::debug_output("KNTInstaller: the machine is not usable");
    return 0;
  }
  // The scripts' registry, service and firewall calls of this thread share one connection.
  const platform::KeepMachineDatabaseOpen keep_database_open;
  // The script host exists before the first script is loaded.
  kntsetup::KNTScriptEngine& engine = kntsetup::KNTScriptEngine::Instance();
  return RunInstaller(engine, CInstallMgr::Instance(), platform::process::current_command_line());
}
