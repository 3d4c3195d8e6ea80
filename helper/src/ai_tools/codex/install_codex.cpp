/*
 * Installs the package at package_path by a portable or an MSIX route, with every real action
 * delegated to a CodexInstallSteps object. install_codex_with loads and checks the manifest, then
 * combines capability and preflight advice into a route. The MSIX route provisions for all users,
 * checks or waits for the current user's registration, adds the package when it is not registered,
 * then runs a health check. Failures on that route fall back to the portable install, except
 * ambiguous provisioning with no visible registration, which returns an error. Run carries the
 * references every step shares.
 */
#include "ai_tools/codex/install_codex.h"

#include <chrono>

#include <fmt/format.h>

#include "ai_tools/codex/msix_archive.h"
#include "ai_tools/codex/portable/layout.h"
#include "ai_tools/codex/workflow_error.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "progress/progress.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

using Result = common::Expected<void, AiToolsError>;
constexpr std::string_view kIdentity = "OpenAI.Codex";

std::string or_none(const std::optional<std::string>& value) { return value.value_or("none"); }

// Step 1: the manifest, or CODEX_PACKAGE_INVALID.
common::Expected<CodexManifest, AiToolsError> load_manifest(std::string_view package_path,
                                                            const trace::CodexInstallTrace& trace,
                                                            CodexInstallSteps& steps) {
  const auto start = platform::clock().steady_now();
  trace::info(trace, "manifest", "started", fmt::format("package_path={}", package_path));
  // Every failure in this step maps to the same CodexPackageInvalid error, carrying the reason
  // text.
  const auto invalid = [&](std::string_view reason) {
    return workflow_error(trace, codes::kCodexPackageInvalid, AiToolsErrorKind::CodexPackageInvalid,
                          false, reason);
  };
  auto text = read_root_manifest(package_path);
  if (!text) return common::unexpected(invalid(text.error()));
  auto manifest = steps.parse_manifest(*text);
  if (!manifest) return common::unexpected(invalid(manifest.error()));
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::clock().steady_now() - start);
  // The duration covers reading and parsing only. The byte count is taken before text is moved
  // into manifest_xml below.
  trace::info(trace, "manifest", "completed",
              fmt::format("duration_ms={} manifest_bytes={}", duration.count(), text->size()));
  // Any ASCII case variant of kIdentity is accepted as the package identity.
  if (platform::path::ascii_lower(manifest->identity_name) != platform::path::ascii_lower(kIdentity)) {
    return common::unexpected(invalid(fmt::format(
        "package identity mismatch expected=OpenAI.Codex actual={}", manifest->identity_name)));
  }
  // The raw text travels with the parsed manifest so that Run::portable can pass it on as
  // manifest_text.
  manifest->manifest_xml = std::move(*text);
  return std::move(manifest).value();
}

// Step 2.
void trace_metadata(const CodexManifest& manifest, const trace::CodexInstallTrace& trace) {
  // Absent optional fields are written as "none", so every metadata line carries the same keys.
  trace::info(trace, "manifest", "metadata",
              fmt::format("identity={} version={} arch={} application_id={} executable={} "
                          "target_family={} min_os_version={} dependencies={}",
                          manifest.identity_name, manifest.identity_version,
                          manifest.processor_architecture, or_none(manifest.application_id),
                          manifest.application_executable.empty() ? "none"
                                                                  : manifest.application_executable,
                          manifest.target_device_family ? manifest.target_device_family->name : "none",
                          manifest.target_device_family ? manifest.target_device_family->min_version
                                                        : "none",
                          manifest.package_dependencies.size()));
  for (const inventory::msix::PackageDependencyInfo& dependency : manifest.package_dependencies) {
    trace::info(trace, "manifest", "dependency",
                fmt::format("name={} min_version={} arch={}", dependency.name,
                            or_none(dependency.min_version), or_none(dependency.processor_architecture)));
  }
}

// Run holds only references. It is built from install_codex_with's locals and must not be kept
// after that call returns.
struct Run {
  std::string_view package_path;
  const CodexManifest& manifest;
  const trace::CodexInstallTrace& trace;
  CodexInstallSteps& steps;

  // Every portable install, whether direct or a fallback, comes through here, copying
  // package_path, source and trigger into a request that owns them.
  Result portable(std::string_view source, std::string_view trigger) const {
    return steps.install_portable(
        portable::PortableInstallRequest{.package_path = std::string(package_path),
                                         .manifest_text = manifest.manifest_xml,
                                         .identity_version = manifest.identity_version,
                                         .executable = manifest.application_executable,
                                         .source = std::string(source),
                                         .trigger = std::string(trigger)},
        trace);
  }
  // The portable result becomes the route's result, so after a fallback the MSIX failure survives
  // only in the trace.
  Result fallback(std::string_view detail, std::string_view source, std::string_view trigger) const {
    trace::warn(trace, "routing", "fallback", detail);
    return portable(source, trigger);
  }
};

std::string post_probe_text(const RegistrationCheck& check) {
  // Only RegistrationFailed carries text. This runs only after Registered has been excluded, so
  // any other alternative reads as not registered.
  if (const auto* failed = std::get_if<RegistrationFailed>(&check)) return failed->error;
  return "current user package is not registered";
}

// Removing the marker never fails the install. With no install root there is nothing to do;
// removal failures with codes 2 and 3 are silent, and other failures are only warned.
void deactivate_portable_route(const trace::CodexInstallTrace& trace) {
  auto root = portable::install_root();
  if (!root) return;
  const std::string marker = platform::path::join(*root, portable::kRouteMarker);
  auto removed = platform::file_ops::remove_file(marker);
  if (removed) {
    trace::info(trace, "portable_route", "deactivated", fmt::format("marker={}", marker));
  } else if (removed.code() != 2 && removed.code() != 3) {
    trace::warn(trace, "portable_route", "deactivate_failed",
                fmt::format("marker={} error={}", marker, removed.error().message));
  }
}

// Step 11.
Result health_and_finish(const Run& run, bool transient) {
  // The minimum is the package's own identity version, so a registration older than this package
  // fails the health check.
  const std::string& minimum = run.manifest.identity_version;
  const std::string transient_words = transient ? " allow_transient_deployment_status=true" : "";
  const auto start = platform::clock().steady_now();
  trace::info(run.trace, "health", "started",
              fmt::format("identity={} minimum_version={}{}", kIdentity, minimum, transient_words));
  // The transient flag becomes allow_transient, so transient deployment status is tolerated only
  // when the caller passes true.
  auto healthy = run.steps.health_check(minimum, transient, run.trace);
  if (!healthy) {
    return run.fallback(fmt::format("from=msix to=portable source=health "
                                    "reason=health_check_failed detail={}",
                                    healthy.error()),
                        "health", healthy.error());
  }
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::clock().steady_now() - start);
  trace::info(run.trace, "health", "completed",
              fmt::format("duration_ms={} identity={} version={}{}", duration.count(), kIdentity,
                          *healthy, transient_words));
  // The portable route marker is removed only after a passing health check, just before the final
  // 100 percent progress stage.
  deactivate_portable_route(run.trace);
  progress::emit_stage(progress::kStageCodexDeploy, 100);
  trace::info(run.trace, "workflow", "completed",
              fmt::format("route=msix installed_version={} validation=static "
                          "runtime_probe=disabled",
                          *healthy));
  return {};
}

// Step 10.
Result deploy_and_check(const Run& run, const RegistrationCheck& check, bool stable) {
  // An existing registration skips the add step. The health check then tolerates transient status
  // only if the earlier stability wait completed.
  if (const auto* registered = std::get_if<Registered>(&check)) {
    trace::info(run.trace, "deployment", "skipped",
                fmt::format("reason=current_user_already_registered version={} "
                            "expected_version={}",
                            registered->version, run.manifest.identity_version));
    return health_and_finish(run, stable);
  }
  auto added = run.steps.add_for_current_user(run.trace.operation_id, run.package_path);
  if (!added) {
    const AiToolsError& error = added.error();
    const std::string values =
        fmt::format("code={} source_code={} retryable={} message={}", error.code,
                    error.technical_detail.value_or("none"), error.retryable, error.user_message);
    return run.fallback(fmt::format("from=msix to=portable source=installer_error {}", values),
                        "msix_installer", values);
  }
  // After a fresh add, the health check tolerates transient status only when wait_for_stability
  // returned true.
  return health_and_finish(run, run.steps.wait_for_stability(run.trace));
}

// Steps 8 and 9.
Result check_registration(const Run& run, bool existing_provisioned) {
  // An already provisioned package skips the stability wait entirely. Only a completed wait uses
  // the transient-tolerant probe with stable set to true; every other case uses the strict static
  // check with false.
  if (!existing_provisioned && run.steps.wait_for_stability(run.trace)) {
    return deploy_and_check(
        run, run.steps.probe_current_user_registration(run.manifest.identity_version, run.trace),
        true);
  }
  return deploy_and_check(
      run, run.steps.static_registration_check(run.manifest.identity_version, run.trace), false);
}

// Step 7 and the outcomes of provisioning.
Result msix_route(const Run& run) {
  progress::emit_stage(progress::kStageCodexDeploy, 0);
  const ProvisioningOutcome outcome =
      run.steps.provision_for_all_users(run.package_path, run.manifest, run.trace);
  // An explicit provisioning failure falls back at once. Success continues with its
  // existing_provisioned flag.
  if (const auto* failed = std::get_if<ProvisioningFailed>(&outcome)) {
    return run.fallback(fmt::format("from=provisioning to=portable reason={}", failed->reason),
                        "provisioning", failed->reason);
  }
  if (const auto* succeeded = std::get_if<ProvisioningSucceeded>(&outcome)) {
    return check_registration(run, succeeded->existing_provisioned);
  }
  const bool ambiguous = std::holds_alternative<ProvisioningAmbiguous>(outcome);
  // Any outcome that is not failed, succeeded or ambiguous is read as
  // ProvisioningExitedWithoutResult; std::get throws std::bad_variant_access if the outcome holds
  // yet another alternative.
  const std::string& reason = ambiguous ? std::get<ProvisioningAmbiguous>(outcome).reason
                                        : std::get<ProvisioningExitedWithoutResult>(outcome).reason;
  const RegistrationCheck check =
      run.steps.probe_current_user_registration(run.manifest.identity_version, run.trace);
  // A registration the probe can see overrides the unclear provisioning result. The check then
  // restarts as not already provisioned, so the stability wait runs.
  if (const auto* registered = std::get_if<Registered>(&check)) {
    trace::warn(run.trace, "provisioning",
                ambiguous ? "ambiguous_but_registered" : "exited_without_result_but_registered",
                fmt::format("reason={} registered_version={} action=continue", reason,
                            registered->version));
    return check_registration(run, false);
  }
  const std::string detail = fmt::format("{}; post_probe={}", reason, post_probe_text(check));
  // With no registration visible, an ambiguous result stops the install with
  // kCodexProvisioningAmbiguous and no portable fallback. An exit without a result falls back to
  // portable instead.
  if (ambiguous) {
    return common::unexpected(workflow_error(run.trace, codes::kCodexProvisioningAmbiguous,
                                             AiToolsErrorKind::MsixInstallerFailed, true, detail));
  }
  return run.fallback(fmt::format("from=provisioning to=portable reason=exited_without_result "
                                  "detail={}",
                                  detail),
                      "provisioning_exited_without_result", detail);
}

}  // namespace

Result install_codex_with(std::string_view package_path, const trace::CodexInstallTrace& trace,
                          CodexInstallSteps& steps) {
  auto manifest = load_manifest(package_path, trace, steps);
  if (!manifest) return common::unexpected(std::move(manifest).error());
  trace_metadata(*manifest, trace);
  progress::emit_stage(progress::kStagePrepare, 0);
  auto capability = steps.capability_probe(trace);
  const RouteAdvice preflight = steps.native_preflight(*manifest, trace);
  // A failed capability probe is not an error; it only leaves that advice out of the route
  // decision. Preflight advice is always supplied.
  const RouteDecision decision =
      decide_route(capability ? std::optional<RouteAdvice>(*capability) : std::nullopt, preflight);
  trace_route_selected(trace, decision);
  const Run run{.package_path = package_path, .manifest = *manifest, .trace = trace,
                .steps = steps};
  // The decision's source and reason become the portable request's source and trigger.
  if (decision.route == CodexRoute::Portable) return run.portable(decision.source, decision.reason);
  return msix_route(run);
}

}  // namespace lumivane_lib::ai_tools::codex
