/*
 * MachineCodexSteps implements each install step by delegating to the provisioning, health,
 * installer, preflight and portable modules. install_codex runs the shared workflow with a fresh
 * instance. The shown methods keep no state between calls, so each step queries the system afresh.
 */
#include "ai_tools/codex/machine_steps.h"

#include <fmt/format.h>

#include "ai_tools/codex/capability.h"
#include "ai_tools/codex/health/registration.h"
#include "ai_tools/codex/health/status.h"
#include "ai_tools/codex/provisioning.h"
#include "ai_tools/codex/install_codex.h"
#include "ai_tools/codex/portable/process_check.h"
#include "ai_tools/codex/preflight/package_manager_access.h"
#include "ai_tools/installer/msix/msix_installer.h"
#include "ai_tools/inventory/msix/manifest.h"
#include "progress/progress.h"

namespace lumivane_lib::ai_tools::codex {

common::Expected<CodexManifest, std::string> MachineCodexSteps::parse_manifest(
    std::string_view text) {
  return inventory::msix::parse_appx_manifest(text);
}

// Only the advice is kept from a successful probe; its error text is passed on unchanged.
common::Expected<RouteAdvice, std::string> MachineCodexSteps::capability_probe(
    const trace::CodexInstallTrace& trace) {
  auto probed = run_capability_probe(trace);
  if (!probed) return common::unexpected(probed.error());
  return probed->advice;
}

RouteAdvice MachineCodexSteps::native_preflight(const CodexManifest& manifest,
                                                const trace::CodexInstallTrace& trace) {
  return preflight::run_native_preflight(manifest,
                                         preflight::machine_package_manager(), trace);
}

ProvisioningOutcome MachineCodexSteps::provision_for_all_users(std::string_view package_path,
                                                               const CodexManifest& manifest,
                                                               const trace::CodexInstallTrace& trace) {
  return codex::provision_for_all_users(package_path, manifest, trace);
}

// The probe enumerates packages again on every poll, so the wait sees the registration as it
// changes.
bool MachineCodexSteps::wait_for_stability(const trace::CodexInstallTrace& trace) {
  return health::wait_for_stability(trace, health::package_manager_probe());
}

// Transient deployment status is tolerated here. static_registration_check below passes false, so
// the same status blocks there.
RegistrationCheck MachineCodexSteps::probe_current_user_registration(
    std::string_view minimum_version, const trace::CodexInstallTrace& trace) {
  return health::probe_current_user_registration(minimum_version, trace);
}

RegistrationCheck MachineCodexSteps::static_registration_check(std::string_view minimum_version,
                                                               const trace::CodexInstallTrace& trace) {
  return health::check_current_user_registration(minimum_version, trace, false);
}

common::Expected<void, AiToolsError> MachineCodexSteps::add_for_current_user(
    std::string_view operation_id, std::string_view package_path) {
  // Installer progress is forwarded as progress stages, with each stage narrowed to uint8_t before
  // it is emitted.
  return installer::msix::install_msix_package(
      operation_id, package_path,
      [](uint32_t stage, uint32_t percentage) {
        progress::emit_stage(static_cast<uint8_t>(stage), percentage);
      });
}

common::Expected<std::string, std::string> MachineCodexSteps::health_check(
    std::string_view minimum_version, bool allow_transient, const trace::CodexInstallTrace& trace) {
  // Unlike check_current_user_registration, a missing registration is an error here. The workflow
  // runs the health check only after the package was found registered or was just added.
  auto manager = platform::packages::PackageManager::activate();
  if (!manager) {
    return common::unexpected(fmt::format("activate PackageManager: {}", manager.error().message));
  }
  auto found = health::find_current_user_package(*manager);
  if (!found) return common::unexpected(found.error());
  if (!*found) {
    return common::unexpected(
        fmt::format("package identity {} is not registered", health::kIdentity));
  }
  // On success the result is the registered version text, which the workflow traces as
  // installed_version.
  return health::validate_registered_package((*found)->package, minimum_version, trace,
                                             allow_transient);
}

common::Expected<void, AiToolsError> MachineCodexSteps::install_portable(
    const portable::PortableInstallRequest& request, const trace::CodexInstallTrace& trace) {
  // The callback lets the portable installer ask whether anything is running from a given root. It
  // captures trace by reference, so it must not be used after this call returns.
  return portable::install_portable(request, trace, [&trace](std::string_view root) {
    return portable::probe_running_from_root(root, trace);
  });
}

common::Expected<void, AiToolsError> install_codex(std::string_view package_path,
                                                   const trace::CodexInstallTrace& trace) {
  MachineCodexSteps steps;
  return install_codex_with(package_path, trace, steps);
}

}  // namespace lumivane_lib::ai_tools::codex
