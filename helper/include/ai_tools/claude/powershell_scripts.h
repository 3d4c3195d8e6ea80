// The Windows PowerShell scripts of the Claude route, in one place: the Claude MSIX step, the
// VirtualMachinePlatform check and enable, and the current-user re-registration. They run hidden
// with -Command behind kCommandPrefix. The PowerShell stand-in recognises exactly these (its tests
// run them), so a change here is a change of both sides.
#pragma once

#include <string>
#include <string_view>

namespace lumivane_lib::ai_tools::claude {

inline constexpr std::string_view kCommandPrefix = "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; ";

// Prints {"state":"<state>"} of the optional feature VirtualMachinePlatform.
inline constexpr std::string_view kVirtualMachinePlatformCheckScript =
    "$ErrorActionPreference = 'Stop'; $WarningPreference = 'SilentlyContinue'; $state = "
    "(Get-WindowsOptionalFeature -Online -FeatureName 'VirtualMachinePlatform' -ErrorAction Stop "
    "-WarningAction SilentlyContinue).State.ToString(); [pscustomobject]@{ state = $state } | "
    "ConvertTo-Json -Compress";

// Enables VirtualMachinePlatform unless it is Enabled or EnablePending and prints
// {"beforeState","afterState","restartNeeded"}; restartNeeded is true when it enabled the feature
// or found it EnablePending.
inline constexpr std::string_view kVirtualMachinePlatformEnableScript =
    R"ps($ErrorActionPreference = 'Stop'
$WarningPreference = 'SilentlyContinue'
$before = (Get-WindowsOptionalFeature -Online -FeatureName 'VirtualMachinePlatform' -ErrorAction Stop -WarningAction SilentlyContinue).State.ToString()
$restartNeeded = $before -eq 'EnablePending'
if ($before -ne 'Enabled' -and $before -ne 'EnablePending') {
  $null = Enable-WindowsOptionalFeature -Online -FeatureName 'VirtualMachinePlatform' -All -NoRestart -ErrorAction Stop -WarningAction SilentlyContinue
  $restartNeeded = $true
}
$after = (Get-WindowsOptionalFeature -Online -FeatureName 'VirtualMachinePlatform' -ErrorAction Stop -WarningAction SilentlyContinue).State.ToString()
[pscustomobject]@{ beforeState = $before; afterState = $after; restartNeeded = $restartNeeded } | ConvertTo-Json -Compress)ps";

namespace detail {
inline std::string fill(std::string_view text, std::string_view marker, std::string_view value) {
  std::string out(text);
  const size_t at = out.find(marker);
  if (at != std::string::npos) out.replace(at, marker.size(), value);
  return out;
}
}  // namespace detail

// The MSIX step: provisions Claude.msix for the machine, then registers it for the current user
// when Get-AppxPackage does not find Claude. `quoted_msix_path` is the path as a single-quoted
// literal (every one of the five quote characters doubled).
inline std::string claude_msix_script(std::string_view quoted_msix_path) {
  return detail::fill(R"ps($ErrorActionPreference = 'Stop'
$msixPath = @MSIX_PATH@
Add-AppxProvisionedPackage -Online -PackagePath $msixPath -SkipLicense | Out-String
$registered = Get-AppxPackage -Name 'Claude' -ErrorAction SilentlyContinue
if (-not $registered) {
  Add-AppxPackage -Path $msixPath -ErrorAction Stop | Out-String
})ps",
                      "@MSIX_PATH@", quoted_msix_path);
}

// Registers Claude.msix for the current user again, after the probes did not find it.
inline std::string reregistration_script(std::string_view quoted_msix_path) {
  return "Add-AppxPackage -Path " + std::string(quoted_msix_path) + " -ErrorAction Stop | Out-String";
}

}  // namespace lumivane_lib::ai_tools::claude
