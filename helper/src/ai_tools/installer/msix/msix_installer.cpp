/*
 * Installs the MSIX package for the expected identity in three steps. check_package validates the
 * file and its manifest, deploy hands the package to the package manager, and
 * find_registered_version confirms that the identity is now registered for the current user.
 * install_msix_package starts one trace, runs these steps in order through run, and on failure
 * logs the StepFailure once before returning only its AiToolsError. A failing step stops the
 * sequence, so deployment never starts for a package whose manifest names another identity.
 */
#include "ai_tools/installer/msix/msix_installer.h"

#include <fmt/format.h>

#include "ai_tools/installer/msix/deployment.h"
#include "ai_tools/installer/msix/install_trace.h"
#include "ai_tools/installer/msix/package_checks.h"
#include "platform/packages.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::installer::msix {
namespace {

namespace pkg = platform::packages;

// Verification failures are marked retryable and carry no source code.
StepFailure not_verified(std::string detail) {
  return failure(codes::kMsixInstallVerificationFailed, AiToolsErrorKind::MsixInstallVerificationFailed,
                 true, std::nullopt, std::move(detail));
}

// The highest version of the identity registered for the current user.
common::Expected<std::string, StepFailure> find_registered_version() {
  // This activates its own manager instance, separate from the one deploy used.
  auto manager = pkg::PackageManager::activate();
  if (!manager) return common::unexpected(not_verified("enumerate current-user packages: " + manager.error().message));
  auto packages = manager->find_packages_for_user("");
  if (!packages) {
    return common::unexpected(not_verified("enumerate current-user packages: " + packages.error().message));
  }
  std::optional<pkg::Version> highest;
  for (const pkg::Package& package : *packages) {
    auto id = package.id();
    if (!id) continue;
    auto name = id->name();
    // Names are compared ASCII case-insensitively; a package whose id or name cannot be read is
    // skipped.
    if (!name || platform::path::ascii_lower(*name) != platform::path::ascii_lower(kExpectedIdentity)) continue;
    auto version = id->version();
    if (!version) {
      // An unreadable version on a matching package fails the whole check, rather than being
      // skipped.
      return common::unexpected(not_verified(fmt::format("read {} version: {}", *name, version.error().message)));
    }
    // Keeps the maximum under Version ordering, so when several versions are registered the newest
    // one is reported.
    if (!highest || *highest < *version) highest = *version;
  }
  if (!highest) {
    return common::unexpected(not_verified(fmt::format("package identity {} is not registered", kExpectedIdentity)));
  }
  return highest->text();
}

std::string or_none(const std::optional<std::string>& text) { return text.value_or("none"); }

void trace_manifest(const MsixInstallTrace& trace, const inventory::msix::AppxManifestInfo& manifest) {
  trace.info("manifest", "validated",
             fmt::format("identity={} version={} architecture={} application_id={} executable={} dependencies={}",
                         manifest.identity_name, manifest.identity_version, manifest.processor_architecture,
                         or_none(manifest.application_id), manifest.application_executable,
                         manifest.package_dependencies.size()));
  for (const auto& dependency : manifest.package_dependencies) {
    trace.info("manifest", "dependency",
               fmt::format("name={} min_version={} architecture={}", dependency.name,
                           or_none(dependency.min_version), or_none(dependency.processor_architecture)));
  }
}

common::Expected<void, StepFailure> run(const MsixInstallTrace& trace, std::string_view package_path,
                                        const ProgressSink& progress_sink) {
  // The canonical path returned by the checks, not the caller's path, is what gets deployed.
  auto checked = check_package(package_path, kExpectedIdentity);
  if (!checked) return common::unexpected(std::move(checked.error()));
  trace_manifest(trace, checked->manifest);
  if (auto deployed = deploy(trace, checked->canonical_path, progress_sink); !deployed) {
    return common::unexpected(std::move(deployed.error()));
  }
  auto registered = find_registered_version();
  if (!registered) return common::unexpected(std::move(registered.error()));
  // The installed version is only logged beside the package version; the two are not compared.
  trace.info("verification", "completed",
             fmt::format("identity={} installed_version={} package_version={}", kExpectedIdentity,
                         *registered, checked->manifest.identity_version));
  trace.info("workflow", "completed", "route=package_manager");
  return {};
}

}  // namespace

common::Expected<void, AiToolsError> install_msix_package(std::string_view operation_id,
                                                          std::string_view package_path,
                                                          const ProgressSink& progress_sink) {
  const MsixInstallTrace trace = MsixInstallTrace::start(operation_id);
  trace.info("workflow", "started", fmt::format("package_path={}", package_path));
  auto done = run(trace, package_path, progress_sink);
  // Success returns with no final log line here, because run already traced workflow completed.
  if (done) return {};
  trace.failed(done.error());
  return common::unexpected(std::move(done.error().error));
}

}  // namespace lumivane_lib::ai_tools::installer::msix
