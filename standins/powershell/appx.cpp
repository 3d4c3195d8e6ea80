// The Claude route's package scripts: the MSIX step (provision, then register for the current user
// when Get-AppxPackage does not find Claude) and the re-registration (Add-AppxPackage alone).
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "literals.h"
#include "platform/hresult.h"
#include "platform/package_provisioning.h"
#include "platform/packages.h"
#include "platform/paths.h"
#include "scripts.h"

namespace powershell {
namespace {

namespace packages = platform::packages;

Outcome deployment_failed(std::string_view cmdlet, uint32_t hr, std::string_view text) {
  return script_error(cmdlet, fmt::format("Deployment failed with HRESULT: 0x{:08X}, {}", hr, text));
}

// Add-AppxPackage -Path: one deployment through the package manager, waited for to its end.
Outcome add_appx_package(const Context& context, const std::string& path) {
  if (cmdlet_missing(context, "Add-AppxPackage")) {
    return script_error("Add-AppxPackage", not_recognized_text("Add-AppxPackage"));
  }
  auto manager = packages::PackageManager::activate();
  if (!manager) return deployment_failed("Add-AppxPackage", manager.error().code, manager.error().message);
  auto operation = manager->add_package_async(packages::file_uri_from_windows_path(path), {},
                                              packages::kDeploymentNone);
  if (!operation) {
    return deployment_failed("Add-AppxPackage", operation.error().code, operation.error().message);
  }
  while ((*operation)->status() == packages::AsyncStatus::Started) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto result = (*operation)->get_results();
  if (!result) return deployment_failed("Add-AppxPackage", result.error().code, result.error().message);
  if (result->extended_error_code != 0) {
    return deployment_failed("Add-AppxPackage", static_cast<uint32_t>(result->extended_error_code),
                             result->error_text);
  }
  return Outcome{};
}

bool registered_for_current_user(std::string_view name) {
  auto manager = packages::PackageManager::activate();
  if (!manager) return false;
  auto listed = manager->find_packages_for_user("");
  if (!listed) return false;
  for (const auto& package : *listed) {
    auto id = package.id();
    if (!id) continue;
    auto package_name = id->name();
    if (package_name && platform::path::equal_names(*package_name, name)) return true;
  }
  return false;
}

}  // namespace

Outcome run_claude_msix(const Context& context) {
  auto path = literal_between(context.script, "$msixPath = ");
  if (!path) return unreadable_script("Claude MSIX", "no single literal value after $msixPath = ");
  if (cmdlet_missing(context, "Add-AppxProvisionedPackage")) {
    return script_error("Add-AppxProvisionedPackage", not_recognized_text("Add-AppxProvisionedPackage"));
  }
  auto provisioned = packages::provision_package(*path);
  if (!provisioned) {
    return script_error("Add-AppxProvisionedPackage", provisioned.error().message);
  }
  Outcome outcome;
  outcome.out = fmt::format("\r\nPath          : {}\r\nOnline        : True\r\nRestartNeeded : False\r\n\r\n", *path);
  if (registered_for_current_user("Claude")) return outcome;
  Outcome added = add_appx_package(context, *path);
  added.out = outcome.out + added.out;
  return added;
}

Outcome run_reregistration(const Context& context) {
  auto path = literal_between(context.script, "Add-AppxPackage -Path ", " -ErrorAction Stop");
  if (!path) return unreadable_script("re-registration", "no single literal value after -Path");
  return add_appx_package(context, *path);
}

}  // namespace powershell
