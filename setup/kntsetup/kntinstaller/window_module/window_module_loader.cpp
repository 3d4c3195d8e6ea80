// The window run of KNTInstaller: the window kit and its libraries are mapped only now, from the
// module the program carries.
#include <cstdio>

#include "platform/modules.h"
#include "platform/resources.h"
#include "uikit/leak_suppressions.h"
#include "window_run.h"

// The kit's leak-check suppressions belong to the program: LeakSanitizer reads them from the
// executable, not from a module opened later.
extern "C" const char* __lsan_default_suppressions() { return uikit::kLeakSuppressions; }

namespace kntsetup::installer {

int RunWindowRoad(const WindowRunContext& context) {
  auto bytes = platform::resources::find(
      platform::resources::numeric_name(10), platform::resources::numeric_name(kWindowModuleResourceId));
  auto module = bytes ? platform::modules::open_from_bytes(kWindowModuleName, *bytes)
                      : platform::Result<platform::modules::Module>(bytes.error());
  auto entry = module ? module->symbol(kWindowModuleEntry) : platform::Result<void*>(module.error());
  if (!entry) {
    std::fprintf(stderr, "KNTInstaller: the install window cannot be shown: %s\n",
                 entry.error().message.c_str());
    return kNoWindowModuleExitCode;
  }
  return reinterpret_cast<WindowModuleEntry>(*entry)(&context);
}

}  // namespace kntsetup::installer
