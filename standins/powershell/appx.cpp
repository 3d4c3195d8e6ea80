// The Claude route's package scripts: the MSIX step (provision, then register for the current user
// when Get-AppxPackage does not find Claude) and the re-registration (Add-AppxPackage alone).
#include <fmt/format.h>

#include "literals.h"
#include "platform/provisioning.h"
#include "scripts.h"

namespace powershell {
namespace {

namespace provisioning = platform::provisioning;

Outcome deployment_failed(std::string_view cmdlet, const platform::Error& error) {
  return script_error(cmdlet, fmt::format("Deployment failed with HRESULT: 0x{:08X}, {}", error.code, error.message));
}

// Add-AppxPackage -Path: one deployment for the current user, waited for to its end.
Outcome add_appx_package(const Context& context, const std::string& path) {
  if (cmdlet_missing(context, "Add-AppxPackage")) {
    return script_error("Add-AppxPackage", not_recognized_text("Add-AppxPackage"));
  }
  if (auto added = provisioning::add_package(path); !added) return deployment_failed("Add-AppxPackage", added.error());
  return Outcome{};
}

// Get-AppxPackage -Name NAME -ErrorAction SilentlyContinue: whether the current user has it.
bool registered_for_current_user(std::string_view name) {
  auto found = provisioning::user_packages(name);
  return found.ok() && !found->empty();
}

}  // namespace

Outcome run_claude_msix(const Context& context) {
  auto path = literal_between(context.script, "$msixPath = ");
  if (!path) return unreadable_script("Claude MSIX", "no single literal value after $msixPath = ");
  if (cmdlet_missing(context, "Add-AppxProvisionedPackage")) {
    return script_error("Add-AppxProvisionedPackage", not_recognized_text("Add-AppxProvisionedPackage"));
  }
  if (auto provisioned = provisioning::provision_package(*path); !provisioned) {
    return script_error("Add-AppxProvisionedPackage", provisioned.error().message);
  }
  Outcome outcome;
  outcome.out = fmt::format("\r\nPath          : {}\r\nOnline        : True\r\nRestartNeeded : False\r\n\r\n", *path);
  const auto name = literal_between(context.script, "Get-AppxPackage -Name ", " -ErrorAction SilentlyContinue");
  if (!name) return unreadable_script("Claude MSIX", "no single literal value after Get-AppxPackage -Name");
  if (registered_for_current_user(*name)) return outcome;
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
