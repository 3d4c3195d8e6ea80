// What the AppX cmdlets of Windows PowerShell do to the package store, for the PowerShell
// stand-in: Add-AppxProvisionedPackage -Online, Get-AppxProvisionedPackage -Online,
// Get-AppxPackage, Add-AppxPackage -Path and Add-AppxPackage -Register. Errors carry the HRESULT
// the cmdlet's exception would carry (the deployment errors of packages.h).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/package_store.h"
#include "platform/result.h"

namespace platform::provisioning {

// Add-AppxProvisionedPackage -Online -PackagePath: checks the package as a deployment does,
// installs its files, records it as provisioned for all users and registers it for the
// machine's user after machine.json's "packages.provisioning.registration_delay_ms". Needs an
// elevated machine (E_ACCESSDENIED otherwise).
Status provision_package(std::string_view package_path);

// Get-AppxProvisionedPackage -Online.
Result<std::vector<package_store::ProvisionedPackage>> provisioned_packages();

// Get-AppxPackage [-Name NAME]: the user's registrations that Windows has finished, the name
// compared without case (no wildcards).
Result<std::vector<package_store::Registration>> user_packages(std::optional<std::string_view> name = {});

// Add-AppxPackage -Path: deploys the package for the user and waits for the end, as
// AddPackageAsync with the machine's deployment settings does.
Status add_package(std::string_view package_path);

// Add-AppxPackage -Register MANIFEST: registers (again) for the user the installed package whose
// AppxManifest.xml this is, at once; its folder stays its install location.
Status register_package(std::string_view manifest_path);

}  // namespace platform::provisioning
