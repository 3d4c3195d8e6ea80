/*
 * Holds the PowerShell scripts for package provisioning, process checks and capability probing,
 * and fills the first two from templates. Each template marks its values with @NAME@ markers;
 * Filler replaces them in order with PowerShell literals, so paths and names are quoted rather
 * than spliced in as code. Every script reports through JSON: the provisioning script writes it to
 * a temporary file and moves that file into place, while the other two print it as their output.
 */
#include "ai_tools/codex/powershell_scripts.h"

#include "ai_tools/powershell/powershell_command.h"

#include <utility>

namespace lumivane_lib::ai_tools::codex {
namespace {

// Each value sits alone at the end of its own line, so the stand-in and a reader of a recorded
// call see at once where a literal ends.
constexpr std::string_view kProvisioningTemplate = R"ps($ErrorActionPreference = 'Stop'
$packagePath = @PACKAGE_PATH@
$identityName = @IDENTITY_NAME@
$identityVersion = @IDENTITY_VERSION@
$tempResultPath = @TEMP_RESULT_PATH@
$resultPath = @RESULT_PATH@
$result = [ordered]@{ success = $false; provisioned = $false; existingProvisioned = $false; errorCode = $null; errorMessage = $null; errorPhase = $null; errorType = $null; fullyQualifiedErrorId = $null; categoryInfo = $null }
try {
  $result.errorPhase = 'command_lookup'
  $null = Get-Command Add-AppxProvisionedPackage -ErrorAction Stop
  $result.errorPhase = 'deployment'
  $null = Add-AppxProvisionedPackage -Online -PackagePath $packagePath -Regions 'all' -ErrorAction Stop
  $result.provisioned = $true
  $result.success = $true
} catch {
  $hresult = 0
  try { $hresult = [int]$_.Exception.HResult } catch {}
  if ($hresult -ne 0) { $result.errorCode = 'HRESULT_0x{0:X8}' -f ($hresult -band 0xFFFFFFFF) } else { $result.errorCode = 'POWERSHELL_ERROR' }
  $result.errorMessage = [string]$_.Exception.Message
  $result.errorType = [string]$_.Exception.GetType().FullName
  $result.fullyQualifiedErrorId = [string]$_.FullyQualifiedErrorId
  $result.categoryInfo = [string]$_.CategoryInfo
  try {
    $existing = Get-AppxProvisionedPackage -Online | Where-Object { $_.DisplayName -eq $identityName } | Sort-Object -Property { [version]$_.Version } -Descending | Select-Object -First 1
    if ($existing -and ([version]$existing.Version -ge [version]$identityVersion)) {
      $result.success = $true
      $result.provisioned = $true
      $result.existingProvisioned = $true
      $result.errorCode = $null
      $result.errorMessage = $null
      $result.errorPhase = $null
      $result.errorType = $null
      $result.fullyQualifiedErrorId = $null
      $result.categoryInfo = $null
    }
  } catch {}
}
try {
  $json = $result | ConvertTo-Json -Compress
  [System.IO.File]::WriteAllText($tempResultPath, $json, [System.Text.UTF8Encoding]::new($false))
  Move-Item -LiteralPath $tempResultPath -Destination $resultPath -Force
} catch {
  exit 2
}
if ($result.success) { exit 0 } else { exit 1 })ps";

// Reports running=true when any process's executable path starts with the prefix, compared
// case-insensitively; processes without a readable path are skipped. The trailing backslash added
// by probe_running_from_root is what keeps sibling folders that share a leading name from
// matching.
constexpr std::string_view kProcessCheckTemplate = R"ps($ErrorActionPreference = 'Stop'
$prefix = @PREFIX@
$running = @(Get-CimInstance -ClassName Win32_Process -ErrorAction Stop | Where-Object { $_.ExecutablePath -and $_.ExecutablePath.StartsWith($prefix, [System.StringComparison]::OrdinalIgnoreCase) })
@{ running = ($running.Count -gt 0) } | ConvertTo-Json -Compress)ps";

// Fills the markers in template order, each searched only behind the value put in before it, so
// a value that happens to contain a marker's text stays as it is.
class Filler {
 public:
  explicit Filler(std::string_view text) : text_(text) {}
  // Replaces only the first occurrence at or after from_; a marker that is not found leaves the
  // text and from_ unchanged, so later markers can still be filled.
  Filler& put(std::string_view marker, std::string_view value) {
    const size_t at = text_.find(marker, from_);
    if (at == std::string::npos) return *this;
    const std::string literal = powershell::powershell_literal(value);
    text_.replace(at, marker.size(), literal);
    // Moving from_ past the inserted literal keeps the next search out of it: if the package path
    // held the text @IDENTITY_NAME@, that copy stays inside the literal and the real marker
    // further on is the one replaced.
    from_ = at + literal.size();
    return *this;
  }
  std::string text() const { return text_; }

 private:
  std::string text_;
  size_t from_ = 0;
};

}  // namespace

// Runs with errors silenced, so a missing command, service or package becomes an empty or false
// field instead of stopping the probe. AllowAllTrustedApps is taken from the first of the two
// policy keys that holds it. PackageManager activation is skipped in ConstrainedLanguage mode,
// which leaves msixDeploymentKnown false; otherwise a thrown error is reported with its HRESULT as
// eight hex digits.
const std::string_view kCapabilityProbeScript = R"ps($ErrorActionPreference = 'SilentlyContinue'
$languageMode = [string]$ExecutionContext.SessionState.LanguageMode
$constrained = $languageMode -eq 'ConstrainedLanguage'
$addAppx = Get-Command Add-AppxPackage -ErrorAction SilentlyContinue
$addProvisioned = Get-Command Add-AppxProvisionedPackage -ErrorAction SilentlyContinue
$appxSvc = Get-Service -Name AppXSvc -ErrorAction SilentlyContinue
$clipSvc = Get-Service -Name ClipSVC -ErrorAction SilentlyContinue
$appInstaller = Get-AppxPackage -Name Microsoft.DesktopAppInstaller -ErrorAction SilentlyContinue | Select-Object -First 1
$allowAllTrustedApps = $null
$allowAllTrustedAppsSource = ''
foreach ($key in @('HKLM:\SOFTWARE\Policies\Microsoft\Windows\Appx', 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\AppModelUnlock')) {
  try {
    $value = (Get-ItemProperty -Path $key -Name AllowAllTrustedApps -ErrorAction Stop).AllowAllTrustedApps
    if ($null -ne $value) { $allowAllTrustedApps = [int64]$value; $allowAllTrustedAppsSource = $key; break }
  } catch {}
}
$msixDeploymentKnown = $false
$msixDeploymentOk = $false
$msixDeploymentError = ''
if ($constrained) {
  $msixDeploymentError = 'PackageManager probe skipped in ConstrainedLanguage'
} else {
  try {
    $null = [Windows.Management.Deployment.PackageManager, Windows.Management.Deployment, ContentType = WindowsRuntime]
    $manager = New-Object -TypeName Windows.Management.Deployment.PackageManager -ErrorAction Stop
    $msixDeploymentKnown = $true
    $msixDeploymentOk = $null -ne $manager
  } catch {
    $msixDeploymentKnown = $true
    $msixDeploymentError = [string]$_.Exception.Message
    $hresult = [int]$_.Exception.HResult
    if ($hresult -ne 0) { $msixDeploymentError = $msixDeploymentError + ' (HRESULT=0x' + ('{0:X8}' -f ($hresult -band 0xFFFFFFFF)) + ')' }
  }
}
@{
  languageMode = $languageMode
  addAppxPackage = $null -ne $addAppx
  addAppxProvisionedPackage = $null -ne $addProvisioned
  appxSvcExists = $null -ne $appxSvc
  appxSvcStatus = if ($appxSvc) { [string]$appxSvc.Status } else { '' }
  appxSvcStartType = if ($appxSvc) { [string]$appxSvc.StartType } else { '' }
  clipSvcExists = $null -ne $clipSvc
  clipSvcStatus = if ($clipSvc) { [string]$clipSvc.Status } else { '' }
  clipSvcStartType = if ($clipSvc) { [string]$clipSvc.StartType } else { '' }
  appInstallerInstalled = $null -ne $appInstaller
  appInstallerVersion = if ($appInstaller) { [string]$appInstaller.Version } else { '' }
  allowAllTrustedApps = $allowAllTrustedApps
  allowAllTrustedAppsSource = $allowAllTrustedAppsSource
  msixDeploymentKnown = $msixDeploymentKnown
  msixDeploymentOk = $msixDeploymentOk
  msixDeploymentError = $msixDeploymentError
} | ConvertTo-Json -Compress)ps";

// The resulting script exits 0 on success, 1 when provisioning failed, and 2 when writing or
// moving its result file failed. If Add-AppxProvisionedPackage fails, the script still reports
// success when a provisioned package with the same display name and an equal or higher version is
// present; it then sets existingProvisioned and clears every error field.
std::string provisioning_script(const ProvisioningScriptValues& values) {
  // The put calls follow the markers' order in the template; a marker put out of order would sit
  // behind from_ and be left in the script.
  return Filler(kProvisioningTemplate)
      .put("@PACKAGE_PATH@", values.package_path)
      .put("@IDENTITY_NAME@", values.identity_name)
      .put("@IDENTITY_VERSION@", values.identity_version)
      .put("@TEMP_RESULT_PATH@", values.temp_result_path)
      .put("@RESULT_PATH@", values.result_path)
      .text();
}

std::string process_check_script(std::string_view prefix) {
  return Filler(kProcessCheckTemplate).put("@PREFIX@", prefix).text();
}

}  // namespace lumivane_lib::ai_tools::codex
