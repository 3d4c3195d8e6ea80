// The Codex install workflow on the machine: every step is the real one (PowerShell, the
// package manager, the MSIX installer, the portable route).
#pragma once

#include <string_view>

#include "ai_tools/codex/install_steps.h"

namespace lumivane_lib::ai_tools::codex {

// The real counterpart of the steps tests script; it is final, so a test supplies its own
// CodexInstallSteps subclass rather than deriving from this one.
class MachineCodexSteps final : public CodexInstallSteps {
 public:
  common::Expected<CodexManifest, std::string> parse_manifest(std::string_view text) override;
  common::Expected<RouteAdvice, std::string> capability_probe(
      const trace::CodexInstallTrace& trace) override;
  RouteAdvice native_preflight(const CodexManifest& manifest,
                               const trace::CodexInstallTrace& trace) override;
  ProvisioningOutcome provision_for_all_users(std::string_view package_path,
                                              const CodexManifest& manifest,
                                              const trace::CodexInstallTrace& trace) override;
  // True only when the package appeared and stayed stable; a timeout or failed probe gives false,
  // never an error.
  bool wait_for_stability(const trace::CodexInstallTrace& trace) override;
  // This check and static_registration_check differ only in the transient flag: here
  // DeploymentInProgress=true and Servicing=true are tolerated, there they count as blocking
  // issues.
  RegistrationCheck probe_current_user_registration(std::string_view minimum_version,
                                                    const trace::CodexInstallTrace& trace) override;
  RegistrationCheck static_registration_check(std::string_view minimum_version,
                                              const trace::CodexInstallTrace& trace) override;
  common::Expected<void, AiToolsError> add_for_current_user(std::string_view operation_id,
                                                            std::string_view package_path) override;
  // With allow_transient false, a package that is still deploying or servicing fails the health
  // check instead of passing it.
  common::Expected<std::string, std::string> health_check(std::string_view minimum_version,
                                                          bool allow_transient,
                                                          const trace::CodexInstallTrace& trace) override;
  common::Expected<void, AiToolsError> install_portable(
      const portable::PortableInstallRequest& request, const trace::CodexInstallTrace& trace) override;
};

// Installs Codex from the downloaded package with the machine's steps.
common::Expected<void, AiToolsError> install_codex(std::string_view package_path,
                                                   const trace::CodexInstallTrace& trace);

}  // namespace lumivane_lib::ai_tools::codex
