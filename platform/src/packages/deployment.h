// The work of one deployment, apart from the operation object that reports it: validation of the
// package against the machine, installation of its files and its registration.
#pragma once

#include <string>

#include "packages/posix/msix_archive.h"
#include "package_settings.h"
#include "platform/result.h"

namespace platform::packages {

struct DeploymentRequest {
  std::string package_path;  // Windows path of the .msix
  DeploymentSettings settings;
};

// Checks, installs and registers the package. Errors carry the deployment HRESULT.
Status deploy_package(const DeploymentRequest& request);

// The pieces deployment and provisioning share.
// Reads the package's manifest and checks it against the machine (architecture, dependencies,
// minimum Windows version).
Result<PackageManifest> checked_manifest(const std::string& package_path);
// Refuses a downgrade, unpacks the package into a staging folder beside its install location,
// moves it into place once every entry was good (a refused package leaves nothing behind, an
// installed version stays as it was) and registers it for the user (replacing older versions),
// visible and in its transient states as the timing says.
struct RegistrationTiming {
  int64_t visible_after_ms = 0;
  int64_t servicing_ms = 0;
  int64_t deployment_in_progress_ms = 0;
};
Result<package_store::Registration> install_and_register(const PackageManifest& manifest,
                                                         const std::string& package_path,
                                                         const RegistrationTiming& timing);
// Wall-clock milliseconds of the platform clock.
int64_t now_ms();

}  // namespace platform::packages
