// The Windows PowerShell scripts of the Codex integration, in one place: the MSIX capability
// probe, the elevated provisioning script and the portable process check. The PowerShell stand-in
// recognises exactly these (its tests run them), so a change here is a change of both sides.
#pragma once

#include <string>
#include <string_view>

namespace lumivane_lib::ai_tools::codex {

// Prints one compressed JSON object of sixteen findings (cmdlets, AppXSvc and ClipSVC, App
// Installer, the sideloading policy, package-manager creation). Run with a 45-second deadline.
extern const std::string_view kCapabilityProbeScript;

struct ProvisioningScriptValues {
  std::string package_path;
  std::string identity_name;
  std::string identity_version;
  std::string temp_result_path;
  std::string result_path;
};
// Provisions the package for all users and leaves its result file (written to the temporary path,
// then moved over the result path); exit code 0 success, 1 failure, 2 result not written. Every
// value goes in as a single-quoted literal.
std::string provisioning_script(const ProvisioningScriptValues& values);

// Prints {"running":true|false}: whether a process runs an executable whose path starts with
// `prefix` (ordinal, ignoring case). Run with a 15-second deadline.
std::string process_check_script(std::string_view prefix);

}  // namespace lumivane_lib::ai_tools::codex
