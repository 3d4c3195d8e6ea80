// The scripts this Windows PowerShell knows, recognised by the cmdlets they call, and what running
// one gives back.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace powershell {

enum class ScriptKind {
  CapabilityProbe,  // Get-Command, Get-Service, Get-AppxPackage, Get-ItemProperty, ConvertTo-Json
  Provisioning,     // Add-AppxProvisionedPackage with its result file (Move-Item)
  ProcessCheck,     // Get-CimInstance Win32_Process
  ClaudeMsix,       // Add-AppxProvisionedPackage, Get-AppxPackage, Add-AppxPackage
  FeatureCheck,     // Get-WindowsOptionalFeature
  FeatureEnable,    // Enable-WindowsOptionalFeature
  Reregistration,   // Add-AppxPackage alone
};

std::optional<ScriptKind> recognise(std::string_view script);
// "capability_probe", "provisioning", ...: the call record's function and the settings mode.
std::string_view kind_name(ScriptKind kind);

struct Outcome {
  std::string out{};
  std::string err{};
  uint32_t exit_code = 0;
};

// What a script runs with: its text and this stand-in's settings (machine.json "standins"
// "powershell", the script kind's "modes" entry merged over them).
struct Context {
  std::string_view script;
  const nlohmann::json& settings;
};

// Whether machine.json "missing_cmdlets" lists the cmdlet (without case).
bool cmdlet_missing(const Context& context, std::string_view cmdlet);
// PowerShell's error for a cmdlet that does not exist, as it prints it.
std::string not_recognized_text(std::string_view cmdlet);
// A failed script: the error record as PowerShell prints it on standard error, exit code 1.
Outcome script_error(std::string_view cmdlet, std::string_view message);
// The script's shape was not what the stand-in knows (a value that ran on into script text).
Outcome unreadable_script(std::string_view kind, std::string_view what);

Outcome run_capability_probe(const Context& context);
Outcome run_provisioning(const Context& context);
Outcome run_process_check(const Context& context);
Outcome run_claude_msix(const Context& context);
Outcome run_reregistration(const Context& context);
Outcome run_feature_check(const Context& context);
Outcome run_feature_enable(const Context& context);

}  // namespace powershell
