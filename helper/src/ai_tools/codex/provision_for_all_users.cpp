/*
 * Provisions the Codex package for all users by building one elevated request. The request holds
 * the Windows PowerShell executable and a script builder that fills in the package path, the
 * manifest identity and the result paths. It is then handed to provision_with_elevation.
 */
#include "ai_tools/powershell/powershell_command.h"
#include "ai_tools/codex/powershell_scripts.h"
#include "ai_tools/codex/provisioning.h"
#include "ai_tools/powershell/system_programs.h"

namespace lumivane_lib::ai_tools::codex {

ProvisioningOutcome provision_for_all_users(std::string_view package_path,
                                            const CodexManifest& manifest,
                                            const trace::CodexInstallTrace& trace) {
  const ProvisioningRequest request{
      .package_path = std::string(package_path),
      .powershell = powershell::powershell_executable(),
      .encoded_script = [&](std::string_view temp_result, std::string_view result) {
        // The result paths are known only after provision_with_elevation picks its work folder, so
        // the script is built there. package_path and manifest are captured by reference, so this
        // lambda is valid only during this call.
        return powershell::encode_powershell_command(provisioning_script(ProvisioningScriptValues{
            .package_path = std::string(package_path),
            .identity_name = manifest.identity_name,
            .identity_version = manifest.identity_version,
            .temp_result_path = std::string(temp_result),
            .result_path = std::string(result)}));
      }};
  return provision_with_elevation(request, trace);
}

}  // namespace lumivane_lib::ai_tools::codex
