// The window run of a program that links the window kit (the tests): no module to open.
#include "window_run.h"

namespace kntsetup::installer {

int RunWindowRoad(const WindowRunContext& context) { return RunWindowInstall(context); }

}  // namespace kntsetup::installer
