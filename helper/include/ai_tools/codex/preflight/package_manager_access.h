// The preflight's view of the Windows Runtime package manager (platform/packages.h).
#pragma once

#include "ai_tools/codex/preflight/preflight.h"

namespace lumivane_lib::ai_tools::codex::preflight {

// Activation through PackageManager::activate; the listing is FindPackagesForUser("") of a fresh
// activation, with the packages whose id, name or version cannot be read left out.
PackageManagerAccess machine_package_manager();

}  // namespace lumivane_lib::ai_tools::codex::preflight
