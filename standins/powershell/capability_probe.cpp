// The MSIX capability probe: cmdlets, the AppXSvc and ClipSVC services, App Installer, the
// sideloading policy and the package manager, as PowerShell finds them on this machine.
#include <fmt/format.h>

#include <array>
#include <optional>

#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "scripts.h"

namespace powershell {
namespace {

namespace services = platform::services;
namespace registry = platform::registry;

// add_policy tries these keys in this order and stops at the first one whose AllowAllTrustedApps
// reads as a number, so the Policies key wins when both hold one.
constexpr std::string_view kPolicyKeys[] = {
    "HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx",
    "HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModelUnlock"};

// ServiceControllerStatus and ServiceStartMode as PowerShell writes them.
std::string status_text(services::State state) {
  // Indexed by the numeric value of services::State, which must follow this order; a value of 8 or
  // more falls back to "Unknown" instead of reading past the array.
  constexpr std::array<std::string_view, 8> kNames = {"Unknown",         "Stopped",      "StartPending",
                                                      "StopPending",     "Running",      "ContinuePending",
                                                      "PausePending",    "Paused"};
  const auto index = static_cast<size_t>(state);
  return std::string(index < kNames.size() ? kNames[index] : kNames[0]);
}

// Same scheme as status_text, Boot being 0 and Disabled 4; any larger value gives "Unknown", which
// is not in the array.
std::string start_type_text(services::StartType type) {
  constexpr std::array<std::string_view, 5> kNames = {"Boot", "System", "Automatic", "Manual", "Disabled"};
  const auto index = static_cast<size_t>(type);
  return std::string(index < kNames.size() ? kNames[index] : "Unknown");
}

// Writes three keys named from the prefix, e.g. "appxSvc" gives appxSvcExists, appxSvcStatus and
// appxSvcStartType. The status is only queried when find succeeded; otherwise find's error is
// carried into status so exists is false. Status and StartType are empty strings whenever the
// service is missing or its status cannot be read.
void add_service(nlohmann::json& report, std::string_view name, std::string_view prefix) {
  auto service = services::find(name);
  auto status = service ? services::query_status(name) : platform::Result<services::ServiceStatus>(service.error());
  const bool exists = service.ok() && status.ok();
  report[fmt::format("{}Exists", prefix)] = exists;
  report[fmt::format("{}Status", prefix)] = exists ? status_text(status->state) : "";
  report[fmt::format("{}StartType", prefix)] = exists ? start_type_text(service->start_type) : "";
}

// A DWORD or QWORD is taken as it is; a string counts only when std::stoll consumes all of it, so
// "1" gives 1 while "1x" is refused (2 characters, 1 used). Any exception from stoll also means no
// number.
std::optional<int64_t> policy_number(const registry::Value& value) {
  if (auto dword = value.as_dword()) return static_cast<int64_t>(*dword);
  if (auto qword = value.as_qword()) return static_cast<int64_t>(*qword);
  if (auto text = value.as_string()) {
    try {
      size_t used = 0;
      const long long number = std::stoll(*text, &used);
      if (used == text->size()) return number;
    } catch (...) {
    }
  }
  return std::nullopt;
}

// The defaults keep both keys in the report when no key helps; a key that does not parse, lacks
// the value or holds a non-numeric one is passed over for the next.
void add_policy(nlohmann::json& report) {
  report["allowAllTrustedApps"] = nullptr;
  report["allowAllTrustedAppsSource"] = "";
  for (std::string_view key : kPolicyKeys) {
    std::string native(key);
    native.replace(0, 5, "HKLM");  // "HKLM:\..." is the registry provider's spelling
    auto path = registry::parse_key_path(native);
    if (!path) continue;
    auto value = registry::query_value(*path, "AllowAllTrustedApps");
    if (!value) continue;
    if (auto number = policy_number(*value)) {
      report["allowAllTrustedApps"] = *number;
      report["allowAllTrustedAppsSource"] = key;
      return;
    }
  }
}

// Any failure along the way (cmdlet missing, activation or listing failing) leaves the
// not-installed defaults. The first package whose name matches under equal_names and whose name
// and version both read wins; a package whose id cannot be read is skipped.
void add_app_installer(nlohmann::json& report, bool cmdlet_available) {
  report["appInstallerInstalled"] = false;
  report["appInstallerVersion"] = "";
  if (!cmdlet_available) return;
  auto manager = platform::packages::PackageManager::activate();
  if (!manager) return;
  auto packages = manager->find_packages_for_user("");
  if (!packages) return;
  for (const auto& package : *packages) {
    auto id = package.id();
    auto name = id ? id->name() : platform::Result<std::string>(id.error());
    auto version = id ? id->version() : platform::Result<platform::packages::Version>(id.error());
    if (name && version && platform::path::equal_names(*name, "Microsoft.DesktopAppInstaller")) {
      report["appInstallerInstalled"] = true;
      report["appInstallerVersion"] = version->text();
      return;
    }
  }
}

// Known says the probe ran, Ok says activation worked, and Error holds the reason; in
// ConstrainedLanguage Known stays false and only the skip reason is set.
void add_package_manager(nlohmann::json& report, bool constrained) {
  report["msixDeploymentKnown"] = false;
  report["msixDeploymentOk"] = false;
  report["msixDeploymentError"] = "";
  if (constrained) {
    report["msixDeploymentError"] = "PackageManager probe skipped in ConstrainedLanguage";
    return;
  }
  report["msixDeploymentKnown"] = true;
  auto manager = platform::packages::PackageManager::activate();
  if (manager) {
    report["msixDeploymentOk"] = true;
    return;
  }
  // A nonzero code is appended in eight padded hex digits, so code 5 ends the text with "
  // (HRESULT=0x00000005)"; a zero code gives the message alone.
  const uint32_t hr = manager.error().code;
  report["msixDeploymentError"] =
      hr != 0 ? fmt::format("{} (HRESULT=0x{:08X})", platform::hresult::message(hr), hr)
              : platform::hresult::message(hr);
}

}  // namespace

// Exit code is always 0: every failure shows up as a field of the single-line JSON report, whose
// keys nlohmann::json prints in sorted order. Only the exact mode "ConstrainedLanguage" skips the
// package manager probe.
Outcome run_capability_probe(const Context& context) {
  const std::string language = context.settings.value("language_mode", std::string("FullLanguage"));
  nlohmann::json report = nlohmann::json::object();
  report["languageMode"] = language;
  report["addAppxPackage"] = !cmdlet_missing(context, "Add-AppxPackage");
  report["addAppxProvisionedPackage"] = !cmdlet_missing(context, "Add-AppxProvisionedPackage");
  add_service(report, "AppXSvc", "appxSvc");
  add_service(report, "ClipSVC", "clipSvc");
  add_app_installer(report, !cmdlet_missing(context, "Get-AppxPackage"));
  add_policy(report);
  add_package_manager(report, language == "ConstrainedLanguage");
  return Outcome{.out = report.dump() + "\r\n", .err = {}, .exit_code = 0};
}

}  // namespace powershell
