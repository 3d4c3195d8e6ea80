/*
 * Provisions packages, lists provisioned and user packages, adds a package through the
 * PackageManager async API, and registers an unpacked manifest. provision checks elevation and the
 * manifest, then installs and registers with the provisioning delay from load_settings, and only
 * then records the provisioned entry in package_store. provision_package wraps it so that
 * exceptions come back as HRESULT errors. add_package blocks its thread on a condition variable
 * until the operation's completed handler runs.
 */
#include "platform/provisioning.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "deployment.h"
#include "platform/file_ops.h"
#include "platform/hresult.h"
#include "platform/machine.h"
#include "platform/packages.h"
#include "platform/paths.h"

namespace platform::provisioning {

using namespace platform::packages;

namespace {

Status provision(std::string_view package_path) {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  // Elevation is checked before the package is read at all.
  if (!(*machine)->settings().elevated) {
    return hresult::make_error(hresult::kAccessDenied, "Add-AppxProvisionedPackage needs an administrator");
  }
  const std::string path(package_path);
  auto manifest = checked_manifest(path);
  if (!manifest) return manifest.error();
  const PackageSettings settings = load_settings();
  // The registration becomes visible at now plus the configured delay; with the default 0 it is
  // visible at once.
  auto registered = install_and_register(
      *manifest, path, {.visible_after_ms = now_ms() + settings.provisioning_registration_delay_ms});
  if (!registered) return registered.error();
  // Runs only after install_and_register succeeded, and a failure code from the store is turned
  // into an HRESULT through from_win32.
  if (auto added = package_store::add_provisioned({.display_name = manifest->name,
                                                   .version = manifest->version,
                                                   .architecture = manifest->architecture,
                                                   .publisher = manifest->publisher,
                                                   .package_path = path});
      !added) {
    return hresult::make_error(hresult::from_win32(added.code()), added.error().message);
  }
  return {};
}

}  // namespace

Status provision_package(std::string_view package_path) {
  // A failure of any kind, an exception included, is the cmdlet's error, never the caller's end.
  try {
    return provision(package_path);
  } catch (const std::exception& e) {
    return hresult::make_error(hresult::from_win32(kInstallFailed),
                               std::string("provisioning failed: ") + e.what());
  } catch (...) {
    return hresult::make_error(hresult::from_win32(kInstallFailed), "provisioning failed");
  }
}

Result<std::vector<package_store::ProvisionedPackage>> provisioned_packages() {
  return package_store::provisioned();
}

Result<std::vector<package_store::Registration>> user_packages(std::optional<std::string_view> name) {
  auto all = package_store::registrations();
  if (!all) return all.error();
  const int64_t now = now_ms();
  std::vector<package_store::Registration> out;
  for (auto& r : *all) {
    // Registrations that are not yet visible are skipped: one visible from 5000 is hidden when now
    // is 4000.
    if (r.visible_after_ms > now) continue;
    // Without a name every visible registration is returned; with one, names are compared through
    // path::equal_names.
    if (name && !path::equal_names(r.name, *name)) continue;
    out.push_back(std::move(r));
  }
  return out;
}

Status add_package(std::string_view package_path) {
  auto manager = PackageManager::activate();
  if (!manager) return manager.error();
  auto operation =
      manager->add_package_async(file_uri_from_windows_path(package_path), {}, kDeploymentNone);
  if (!operation) return operation.error();
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  // The handler captures these locals by reference, so this function must not return before the
  // wait below sees ended set.
  if (auto set = (*operation)->set_completed_handler([&](AsyncStatus) {
        std::lock_guard lock(mutex);
        ended = true;
        done.notify_all();
      });
      !set) {
    return set.error();
  }
  {
    std::unique_lock lock(mutex);
    // The predicate also covers a handler that ran before the wait began, because ended is set
    // under the same mutex.
    done.wait(lock, [&] { return ended; });
  }
  auto result = (*operation)->get_results();
  if (!result) return result.error();
  // Only a negative code, one with the HRESULT failure bit set, counts as failure; zero or
  // positive is success.
  if (result->extended_error_code < 0) {
    return Error{static_cast<uint32_t>(result->extended_error_code), result->error_text};
  }
  return {};
}

Status register_package(std::string_view manifest_path) {
  auto text = file_ops::read_file(manifest_path);
  // A manifest that cannot be read is reported as an open-package failure.
  if (!text) {
    return hresult::make_error(hresult::from_win32(kInstallOpenPackageFailed), text.error().message);
  }
  auto manifest = parse_package_manifest(*text);
  if (!manifest) return manifest.error();
  package_store::Registration registration;
  registration.name = manifest->name;
  registration.version = manifest->version;
  registration.architecture = manifest->architecture;
  registration.publisher = manifest->publisher;
  // The install location is the folder that holds the manifest.
  registration.install_location = path::parent(manifest_path);
  if (auto added = package_store::add_registration(registration); !added) {
    return hresult::make_error(hresult::from_win32(kInstallFailed), added.error().message);
  }
  return {};
}

}  // namespace platform::provisioning
