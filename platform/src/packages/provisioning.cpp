#include "platform/package_provisioning.h"

#include <string>

#include "deployment.h"
#include "msix_archive.h"
#include "package_settings.h"
#include "platform/errors.h"
#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::packages {

Result<package_store::ProvisionedPackage> provision_package(std::string_view package_path) {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  if (!(*machine)->settings().elevated) {
    return hresult::make_error(hresult::from_win32(win32::kElevationRequired),
                               "provisioning a package needs an elevated process");
  }
  const std::string path(package_path);
  if (auto checked = check_package_for_machine(path); !checked) return checked.error();
  auto host = to_host(path);
  if (!host) return hresult::make_error(hresult::from_win32(kInstallOpenPackageFailed), host.error().message);
  auto manifest = read_package_manifest(*host);
  if (!manifest) return manifest.error();

  package_store::ProvisionedPackage provisioned{.display_name = manifest->name,
                                                .version = manifest->version,
                                                .architecture = manifest->architecture,
                                                .publisher = manifest->publisher,
                                                .package_path = path};
  if (auto added = package_store::add_provisioned(provisioned); !added) {
    return hresult::make_error(hresult::from_win32(kInstallFailed), added.error().message);
  }
  const PackageSettings settings = load_settings();
  DeploymentRequest registration{.package_path = path, .settings = {}};
  registration.settings.registration_delay_ms = settings.provisioning_registration_delay_ms;
  if (auto registered = deploy_package(registration); !registered) return registered.error();
  return provisioned;
}

}  // namespace platform::packages
