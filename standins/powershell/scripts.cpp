/*
 * Recognises a script by the cmdlet names it contains, tested as case-insensitive substrings in a
 * fixed order, and builds the PowerShell-like outcomes that the run_ functions return. The
 * settings in a Context decide which cmdlets look missing, and the error helpers turn that, or a
 * script of the wrong shape, into standard-error text with exit code 1.
 */
#include "scripts.h"

#include <fmt/format.h>

#include "platform/paths.h"

namespace powershell {
namespace {

// Lowercases both texts in ASCII and searches for a substring, so a match can fall anywhere in the
// script, including inside a comment or a string.
bool has(std::string_view script, std::string_view word) {
  return platform::path::ascii_lower(script).find(platform::path::ascii_lower(word)) != std::string::npos;
}

// The order must follow the ScriptKind enumerators, because kind_name indexes this array by the
// enum value; the static_assert checks only the count, not the order.
constexpr std::string_view kKindNames[] = {"capability_probe", "provisioning",   "process_check",
                                           "claude_msix",      "feature_check",  "feature_enable",
                                           "reregistration"};
static_assert(std::size(kKindNames) == static_cast<size_t>(ScriptKind::Reregistration) + 1);

}  // namespace

std::optional<ScriptKind> recognise(std::string_view script) {
  // The order of these tests decides the result. A script with Add-AppxProvisionedPackage,
  // Get-AppxPackage, Add-AppxPackage -Path and Move-Item is taken as Provisioning, not ClaudeMsix.
  // A script that names both Enable- and Get-WindowsOptionalFeature is taken as FeatureEnable.
  if (has(script, "Add-AppxProvisionedPackage") && has(script, "Move-Item")) return ScriptKind::Provisioning;
  if (has(script, "Get-CimInstance") && has(script, "Win32_Process")) return ScriptKind::ProcessCheck;
  if (has(script, "Get-Command") && has(script, "Get-Service") && has(script, "ConvertTo-Json")) {
    return ScriptKind::CapabilityProbe;
  }
  if (has(script, "Enable-WindowsOptionalFeature")) return ScriptKind::FeatureEnable;
  if (has(script, "Get-WindowsOptionalFeature")) return ScriptKind::FeatureCheck;
  if (has(script, "Add-AppxProvisionedPackage") && has(script, "Get-AppxPackage") &&
      has(script, "Add-AppxPackage -Path")) {
    return ScriptKind::ClaudeMsix;
  }
  // Reregistration also requires the provisioning cmdlet to be absent, so this test does not
  // depend on the ClaudeMsix test above it.
  if (has(script, "Add-AppxPackage -Path") && !has(script, "Add-AppxProvisionedPackage")) {
    return ScriptKind::Reregistration;
  }
  return std::nullopt;
}

std::string_view kind_name(ScriptKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

bool cmdlet_missing(const Context& context, std::string_view cmdlet) {
  auto missing = context.settings.find("missing_cmdlets");
  // An absent or non-array "missing_cmdlets" means no cmdlet is missing; entries that are not
  // strings are skipped.
  if (missing == context.settings.end() || !missing->is_array()) return false;
  for (const auto& name : *missing) {
    if (name.is_string() && platform::path::equal_names(name.get<std::string>(), cmdlet)) return true;
  }
  return false;
}

std::string not_recognized_text(std::string_view cmdlet) {
  return fmt::format(
      "The term '{}' is not recognized as the name of a cmdlet, function, script file, or operable "
      "program. Check the spelling of the name, or if a path was included, verify that the path is "
      "correct and try again.",
      cmdlet);
}

// The error text is "cmdlet : message" followed by a CategoryInfo line, both ending in CRLF, with
// nothing on standard output.
Outcome script_error(std::string_view cmdlet, std::string_view message) {
  return Outcome{.out = {},
                 .err = fmt::format("{} : {}\r\n    + CategoryInfo          : NotSpecified: (:) [{}], Exception\r\n",
                                    cmdlet, message, cmdlet),
                 .exit_code = 1};
}

Outcome unreadable_script(std::string_view kind, std::string_view what) {
  return Outcome{.out = {},
                 .err = fmt::format("powershell.exe stand-in: the {} script has an unexpected shape: {}\r\n",
                                    kind, what),
                 .exit_code = 1};
}

}  // namespace powershell
