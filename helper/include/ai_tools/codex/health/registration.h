// The current user's OpenAI.Codex registration through the Windows Runtime package manager: find
// it, validate it statically (status issues, version, entry executable) and probe it for the
// workflow. Codex itself is never started.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai_tools/codex/health/stability.h"
#include "ai_tools/trace/trace.h"
#include "common/expected.h"
#include "platform/packages.h"

namespace lumivane_lib::ai_tools::codex::health {

// The registration check: its version, not registered, or the check's error.
struct Registered {
  std::string version;
};
struct NotRegistered {};
struct RegistrationFailed {
  std::string error;
};
using RegistrationCheck = std::variant<Registered, NotRegistered, RegistrationFailed>;

struct FoundPackage {
  platform::packages::Package package;
  std::string version;  // "{}.{}.{}.{}"
};

// The OpenAI.Codex package with the highest version (the first of equal ones), none, or
// "enumerate current-user packages: {}" / "read {} version: {}".
common::Expected<std::optional<FoundPackage>, std::string> find_current_user_package(
    const platform::packages::PackageManager& package_manager);

// The registered version text, or the failure text (trace phase health).
common::Expected<std::string, std::string> validate_registered_package(
    const platform::packages::Package& package, std::string_view minimum_version,
    const trace::CodexInstallTrace& trace, bool allow_transient);

// Activate, find and validate (transient status allowed when asked).
RegistrationCheck check_current_user_registration(std::string_view minimum_version,
                                                  const trace::CodexInstallTrace& trace,
                                                  bool allow_transient);

// check_current_user_registration with transient deployment status allowed.
RegistrationCheck probe_current_user_registration(std::string_view minimum_version,
                                                  const trace::CodexInstallTrace& trace);

// The stability wait's look at the package: activation, lookup and status issues without the
// signature check.
RegistrationProbe package_manager_probe();

}  // namespace lumivane_lib::ai_tools::codex::health
