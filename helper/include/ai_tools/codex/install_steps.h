// The calls the Codex install workflow makes out of itself: the manifest reader, the capability
// probe, the preflight, provisioning, the registration and health checks, the current-user add
// and the portable route. Production runs use the real ones; tests script them.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "ai_tools/codex/codex_manifest.h"
#include "ai_tools/codex/health/registration.h"
#include "ai_tools/codex/portable/install.h"
#include "ai_tools/codex/provisioning_result.h"
#include "ai_tools/codex/route.h"
#include "ai_tools/trace/trace.h"
#include "ai_tools/error.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex {

using health::NotRegistered;
using health::Registered;
using health::RegistrationCheck;
using health::RegistrationFailed;

class CodexInstallSteps {
 public:
  virtual ~CodexInstallSteps() = default;

  // Parses the manifest text (the parser's error text passes through).
  virtual common::Expected<CodexManifest, std::string> parse_manifest(std::string_view text) = 0;
  // The PowerShell capability probe, or its failure text.
  virtual common::Expected<RouteAdvice, std::string> capability_probe(
      const trace::CodexInstallTrace& trace) = 0;
  virtual RouteAdvice native_preflight(const CodexManifest& manifest,
                                       const trace::CodexInstallTrace& trace) = 0;
  virtual ProvisioningOutcome provision_for_all_users(std::string_view package_path,
                                                      const CodexManifest& manifest,
                                                      const trace::CodexInstallTrace& trace) = 0;
  virtual bool wait_for_stability(const trace::CodexInstallTrace& trace) = 0;
  // Activate, find and validate with transient deployment status allowed.
  virtual RegistrationCheck probe_current_user_registration(std::string_view minimum_version,
                                                            const trace::CodexInstallTrace& trace) = 0;
  // Activate, find and validate with transient deployment status not allowed.
  virtual RegistrationCheck static_registration_check(std::string_view minimum_version,
                                                      const trace::CodexInstallTrace& trace) = 0;
  // The current-user MSIX add of the same package file.
  virtual common::Expected<void, AiToolsError> add_for_current_user(
      std::string_view operation_id, std::string_view package_path) = 0;
  // Activate, find (none: "package identity {} is not registered") and validate; the registered
  // version or the failure text.
  virtual common::Expected<std::string, std::string> health_check(
      std::string_view minimum_version, bool allow_transient, const trace::CodexInstallTrace& trace) = 0;
  virtual common::Expected<void, AiToolsError> install_portable(
      const portable::PortableInstallRequest& request, const trace::CodexInstallTrace& trace) = 0;
};

}  // namespace lumivane_lib::ai_tools::codex
