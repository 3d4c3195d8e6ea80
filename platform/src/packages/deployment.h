// The work of one deployment, apart from the operation object that reports it: validation of the
// package against the machine, installation of its files and its registration.
#pragma once

#include <string>

#include "package_settings.h"
#include "platform/result.h"

namespace platform::packages {

struct DeploymentRequest {
  std::string package_path;  // Windows path of the .msix
  DeploymentSettings settings;
};

// Checks, installs and registers the package. Errors carry the deployment HRESULT.
Status deploy_package(const DeploymentRequest& request);

// Reads the package's manifest and checks it against the machine (architecture, dependencies,
// minimum Windows version); used by deployment and provisioning alike.
Status check_package_for_machine(const std::string& package_path);

}  // namespace platform::packages
