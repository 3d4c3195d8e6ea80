#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "deployment.h"
#include "install_folder.h"
#include "packages/posix/msix_archive.h"
#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/machine.h"
#include "platform/packages.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/deployment_faults.h"

namespace platform::packages {
namespace {

Error deployment_error(uint32_t win32, std::string_view what) {
  return hresult::make_error(hresult::from_win32(win32), what);
}

std::string machine_architecture(uint16_t processor_architecture) {
  switch (processor_architecture) {
    case 0: return "x86";
    case 5: return "arm";
    case 12: return "arm64";
    default: return "x64";
  }
}

// Whether a package built for `package` runs on a machine of `machine` (both lower case).
bool runs_on(std::string_view package, std::string_view machine) {
  if (package == "neutral" || package == machine) return true;
  if (package == "x86") return machine == "x64" || machine == "arm64";
  if (package == "x64" || package == "arm") return machine == "arm64";
  return false;
}

// The dependencies the machine lacks, the first few by name and version and then their count, so
// that a manifest naming thousands of them still gets an error text of a line.
Status check_dependencies(const PackageManifest& manifest) {
  constexpr size_t kNamed = 5;
  auto registered = package_store::registrations();
  if (!registered) return deployment_error(kInstallFailed, registered.error().message);
  std::vector<std::string> named;
  size_t missing = 0;
  for (const ManifestDependency& dependency : manifest.dependencies) {
    const bool found = std::any_of(registered->begin(), registered->end(), [&](const auto& r) {
      return path::equal_names(r.name, dependency.name) && r.version >= dependency.min_version;
    });
    if (found) continue;
    if (++missing <= kNamed) {
      named.push_back(fmt::format("{}>={}", dependency.name, dependency.min_version.text()));
    }
  }
  if (missing == 0) return {};
  const std::string more =
      missing > named.size() ? fmt::format(" and {} more ({} in all)", missing - named.size(), missing)
                             : std::string();
  return deployment_error(kInstallResolveDependencyFailed,
                          fmt::format("missing dependencies {}{}", fmt::join(named, ", "), more));
}

// The registration after the package's folder is in place; a refused registration puts the
// folder back as it was.
Status register_placed(package_store::Registration registration, const RegistrationTiming& timing,
                       const Placed& placed, const std::filesystem::path& staging) {
  const std::string location = registration.install_location;
  const int64_t now = now_ms();
  registration.servicing_until_ms = now + timing.servicing_ms;
  registration.deployment_until_ms = now + timing.deployment_in_progress_ms;
  Status done;
  if (const int fault = deployment_faults::check(deployment_faults::Step::Register, location)) {
    done = deployment_error(kInstallFailed, fmt::format("register the package (errno {})", fault));
  } else if (auto added = package_store::replace_registrations(registration); !added) {
    done = deployment_error(kInstallFailed, added.error().message);
  }
  if (!done) undo_place(placed, staging, location);
  return done;
}

// Unpacks the package into a staging folder beside its install location, puts it in place only
// when the whole package is good and registers it; the staging folder is removed on every failure.
// The folder comes first and goes last: whenever the process stops, each registered version has
// its whole folder.
Status install_files_and_register(const std::string& package_path,
                                  const package_store::Registration& registration,
                                  const RegistrationTiming& timing) {
  const std::string& location = registration.install_location;
  auto host_package = to_host(package_path);
  auto host_location = to_host(location);
  if (!host_package || !host_location) return deployment_error(kInstallFailed, "install location");
  std::error_code ec;
  std::filesystem::create_directories(host_location->parent_path(), ec);
  if (ec) return deployment_error(kInstallFailed, "create the packages folder");
  sweep_leftovers(path::parent(location), registration.name);
  auto staging = folder_beside(location, "staging");
  if (!staging) return staging.error();
  Status extracted = extract_package(*host_package, *staging);
  auto placed = extracted ? place_folder(*staging, *host_location) : Result<Placed>(extracted.error());
  if (!placed) {
    std::filesystem::remove_all(*staging, ec);
    return placed.error();
  }
  if (auto registered = register_placed(registration, timing, *placed, *staging); !registered) {
    return registered;
  }
  if (placed->exchanged) remove_set_aside(*staging);
  return {};
}

}  // namespace

Result<PackageManifest> checked_manifest(const std::string& package_path) {
  auto host = to_host(package_path);
  if (!host) return deployment_error(kInstallOpenPackageFailed, host.error().message);
  auto manifest = read_package_manifest(*host);
  if (!manifest) return manifest.error();
  auto machine = Machine::current();
  if (!machine) return deployment_error(kInstallFailed, machine.error().message);
  const MachineSettings& settings = (*machine)->settings();
  const std::string architecture = machine_architecture(settings.processor_architecture);
  if (!runs_on(manifest->architecture, architecture)) {
    return deployment_error(kInstallWrongProcessorArchitecture,
                            fmt::format("package architecture {} on a {} machine",
                                        manifest->architecture, architecture));
  }
  if (auto dependencies = check_dependencies(*manifest); !dependencies) return dependencies.error();
  if (manifest->min_os_version) {
    const package_store::Version os{static_cast<uint16_t>(settings.major_version),
                                    static_cast<uint16_t>(settings.minor_version),
                                    static_cast<uint16_t>(settings.build_number), 0};
    if (os < *manifest->min_os_version) {
      return deployment_error(kInstallPrerequisiteFailed,
                              fmt::format("Windows {} is older than the package's minimum {}",
                                          os.text(), manifest->min_os_version->text()));
    }
  }
  return manifest;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

Result<package_store::Registration> install_and_register(const PackageManifest& manifest,
                                                         const std::string& package_path,
                                                         const RegistrationTiming& timing) {
  auto lock = lock_deployments_of(manifest.name);
  if (!lock) return deployment_error(kInstallFailed, lock.error().message);
  // Only the package's own family counts: a package of the same name from another publisher is
  // another package, with its own versions and folders.
  std::vector<package_store::Registration> existing;
  if (auto named = package_store::find_registrations(manifest.name)) {
    for (auto& r : *named) {
      if (r.publisher == manifest.publisher) existing.push_back(std::move(r));
    }
  }
  for (const auto& r : existing) {
    if (r.version > manifest.version) {
      return deployment_error(kInstallPackageDowngrade,
                              fmt::format("{} {} is installed", r.name, r.version.text()));
    }
  }
  package_store::Registration registration;
  registration.name = manifest.name;
  registration.version = manifest.version;
  registration.architecture = manifest.architecture;
  registration.publisher = manifest.publisher;
  registration.install_location = package_store::default_install_location(registration);
  registration.visible_after_ms = timing.visible_after_ms;
  if (auto installed = install_files_and_register(package_path, registration, timing); !installed) {
    return installed.error();
  }
  // An update replaced the user's older registrations of the package; the folders a deployment
  // made for them go now (a location registered elsewhere is left alone).
  for (const auto& r : existing) {
    if (r.version != registration.version &&
        same_location(r.install_location, package_store::default_install_location(r))) {
      retire_folder(r.install_location);
    }
  }
  return registration;
}

Status deploy_package(const DeploymentRequest& request) {
  auto manifest = checked_manifest(request.package_path);
  if (!manifest) return manifest.error();
  if (!request.settings.register_package) return {};
  const DeploymentSettings& s = request.settings;
  auto registered = install_and_register(
      *manifest, request.package_path,
      {.visible_after_ms = now_ms() + s.registration_delay_ms,
       .servicing_ms = s.servicing_ms,
       .deployment_in_progress_ms = s.deployment_in_progress_ms});
  if (!registered) return registered.error();
  return {};
}

}  // namespace platform::packages
