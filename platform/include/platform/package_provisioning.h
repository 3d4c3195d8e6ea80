// Provisioning a package for every user of the machine (Add-AppxProvisionedPackage -Online
// -PackagePath): the package is checked against the machine as a deployment checks it, its files
// are installed, it joins the provisioned packages of the store, and the current user gets it
// registered after the machine's "packages" "provisioning" "registration_delay_ms" (0: at once),
// as Windows registers a provisioned package for a signed-in user a while later.
#pragma once

#include <string_view>

#include "platform/package_store.h"
#include "platform/result.h"

namespace platform::packages {

// `package_path` is a Windows path of the .msix. Errors carry HRESULTs (hresult.h): the
// deployment's (15600, 15602, 15603, 15613, 15632 of the Win32 facility) and 740
// (ERROR_ELEVATION_REQUIRED) when this process is not elevated.
Result<package_store::ProvisionedPackage> provision_package(std::string_view package_path);

}  // namespace platform::packages
