// The entry of the install window's module (kntinstaller_window.so), which KNTInstaller opens when
// the window run is chosen.
#include "window_run.h"

extern "C" __attribute__((visibility("default"))) int KntRunInstallWindow(
    const kntsetup::installer::WindowRunContext* context) {
  return kntsetup::installer::RunWindowInstall(*context);
}
