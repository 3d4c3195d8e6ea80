/*
 * Decides whether the current user's registration of the kIdentity package is usable.
 * find_current_user_package picks the highest-version matching registration.
 * validate_registered_package then judges that registration's deployment status, checks its
 * version against a minimum, and confirms that the installed manifest names a non-empty executable
 * inside the install folder. check_current_user_registration wraps these results into Registered,
 * NotRegistered or RegistrationFailed. package_manager_probe returns a callable that reports only
 * the raw status issues, for polling. Each entry point activates its own PackageManager, so calls
 * share no state.
 */
#include "ai_tools/codex/health/registration.h"

#include <algorithm>

#include <fmt/format.h>

#include "ai_tools/codex/health/status.h"
#include "ai_tools/codex/preflight/versions.h"
#include "ai_tools/inventory/msix/manifest.h"
#include "ai_tools/inventory/msix/status.h"
#include "platform/file_ops.h"
#include "platform/find_files.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::health {
namespace {

namespace packages = platform::packages;
using Text = common::Expected<std::string, std::string>;

// Joins items with separator between them and nothing at either end; an empty vector gives an
// empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  return fmt::format("{}", fmt::join(items, separator));
}

// Steps 1 to 4: the status issues and their advisories.
common::Expected<void, std::string> judge_status(const packages::Package& package,
                                                 const trace::CodexInstallTrace& trace,
                                                 bool allow_transient) {
  auto status = package.status();
  if (!status) {
    return common::unexpected(
        fmt::format("read {} package status: {}", kIdentity, status.error().message));
  }
  // VerifyIsOK=false never blocks and only adds an advisory, and transient issues block unless
  // allow_transient is set. For example, issues {VerifyIsOK=false, Servicing=true} with
  // allow_transient true leave blocking empty and emit both advisories; with allow_transient false
  // the error text is "Servicing=true".
  const std::vector<std::string> issues = inventory::msix::collect_status_issues(*status, true);
  const std::vector<std::string> blocking = blocking_status_issues(issues, allow_transient);
  if (!blocking.empty()) {
    const std::string text = joined(blocking, ", ");
    trace::warn(trace, "health", "unhealthy", fmt::format("identity={} issues={}", kIdentity, text));
    return common::unexpected(text);
  }
  if (std::find(issues.begin(), issues.end(), "VerifyIsOK=false") != issues.end()) {
    trace::warn(trace, "health", "signature_verification_advisory",
                fmt::format("identity={} issue=VerifyIsOK=false action=continue_static_validation",
                            kIdentity));
  }
  // Reaching here with transient issues implies allow_transient was set, because otherwise those
  // issues were blocking and the function returned above.
  std::vector<std::string> transient;
  for (const std::string& issue : issues) {
    if (is_transient_status_issue(issue)) transient.push_back(issue);
  }
  if (allow_transient && !transient.empty()) {
    trace::warn(trace, "health", "transient_deployment_status_advisory",
                fmt::format("identity={} issues={} action=continue_static_validation", kIdentity,
                            joined(transient, "|")));
  }
  return {};
}

// Steps 7 and 8: the installed manifest's entry executable must be a non-empty file.
common::Expected<std::pair<std::string, uint64_t>, std::string> installed_entry(
    std::string_view location) {
  // The manifest is read from the installed folder rather than from the package file.
  const std::string manifest_path = platform::path::join(location, "AppxManifest.xml");
  auto text = platform::file_ops::read_file(manifest_path);
  if (!text) return common::unexpected(fmt::format("read {}: {}", manifest_path, text.error().message));
  auto manifest = inventory::msix::parse_appx_manifest(*text);
  if (!manifest) return common::unexpected(fmt::format("parse {}: {}", manifest_path, manifest.error()));
  if (!manifest->application_id) {
    return common::unexpected(fmt::format("{} has no Application Id", manifest_path));
  }
  const std::string entry = platform::path::join(location, manifest->application_executable);
  // The executable must be the package's own: "..", an absolute path or a link may not lead out.
  auto resolved_entry = platform::file_ops::resolved_path(entry);
  auto resolved_root = platform::file_ops::resolved_path(location);
  // If either path fails to resolve, or the entry resolves to the root folder itself, it is
  // treated the same as an entry outside the root.
  if (!resolved_entry || !resolved_root || *resolved_entry == *resolved_root ||
      !platform::file_ops::is_within(*resolved_entry, *resolved_root)) {
    return common::unexpected(fmt::format("installed entry is outside the install location: {}", entry));
  }
  // Only the first match is checked; an empty result is reported as "not found" rather than as a
  // lookup error.
  auto found = platform::find_files::find(entry);
  if (!found || found->empty()) {
    return common::unexpected(fmt::format("read installed entry {}: {}", entry,
                                          found ? "not found" : found.error().message));
  }
  const auto& info = found->front();
  // Links are rejected even when they are inside the root. The returned path is the joined,
  // unresolved one, paired with the size from the listing.
  if (info.is_directory() || info.is_link() || info.size == 0) {
    return common::unexpected(fmt::format("installed entry is not a non-empty file: {}", entry));
  }
  return std::pair(entry, info.size);
}

}  // namespace

common::Expected<std::optional<FoundPackage>, std::string> find_current_user_package(
    const packages::PackageManager& package_manager) {
  // Packages whose id or name cannot be read are skipped silently. A matching package whose
  // version cannot be read aborts the whole search.
  auto listed = package_manager.find_packages_for_user("");
  if (!listed) {
    return common::unexpected(
        fmt::format("enumerate current-user packages: {}", listed.error().message));
  }
  std::optional<FoundPackage> best;
  std::optional<packages::Version> best_version;
  for (const packages::Package& package : *listed) {
    auto id = package.id();
    if (!id) continue;
    auto name = id->name();
    if (!name || platform::path::ascii_lower(*name) != platform::path::ascii_lower(kIdentity)) {
      continue;
    }
    auto version = id->version();
    if (!version) {
      return common::unexpected(fmt::format("read {} version: {}", *name, version.error().message));
    }
    // The strict comparison keeps the first of two equal versions. With matching registrations at
    // versions A and B where B > A, B is returned whatever the listing order.
    if (!best_version || *version > *best_version) {
      best_version = *version;
      best = FoundPackage{.package = package, .version = version->text()};
    }
  }
  // An empty optional means nothing matched, which callers keep apart from an enumeration error.
  return best;
}

Text validate_registered_package(const packages::Package& package,
                                 std::string_view minimum_version,
                                 const trace::CodexInstallTrace& trace, bool allow_transient) {
  // Checks stop at the first failure and run in a fixed order: status, then id and version, then
  // minimum version, then install location, then the installed entry.
  if (auto status = judge_status(package, trace, allow_transient); !status) {
    return common::unexpected(status.error());
  }
  auto id = package.id();
  if (!id) return common::unexpected(fmt::format("read {} package id: {}", kIdentity, id.error().message));
  auto version = id->version();
  if (!version) {
    return common::unexpected(fmt::format("read {} version: {}", kIdentity, version.error().message));
  }
  const std::string registered = version->text();
  // A version equal to the minimum passes; only a strictly older one fails, as judged by
  // compare_versions on the version text.
  if (preflight::compare_versions(registered, minimum_version) < 0) {
    const std::string text = fmt::format("registered version {} is older than expected minimum {}",
                                         registered, minimum_version);
    trace::warn(trace, "health", "version_too_old", text);
    return common::unexpected(text);
  }
  auto location = package.installed_location();
  if (!location) {
    return common::unexpected(
        fmt::format("read {} install location: {}", kIdentity, location.error().message));
  }
  auto entry = installed_entry(*location);
  if (!entry) return common::unexpected(entry.error());
  trace::info(trace, "health", "static_validation_passed",
              fmt::format("identity={} install_root={} executable={} executable_bytes={}",
                          kIdentity, *location, entry->first, entry->second));
  // On success the result is the registered version text, not the minimum.
  return registered;
}

RegistrationCheck check_current_user_registration(std::string_view minimum_version,
                                                  const trace::CodexInstallTrace& trace,
                                                  bool allow_transient) {
  auto manager = packages::PackageManager::activate();
  if (!manager) {
    return RegistrationFailed{fmt::format("activate PackageManager: {}", manager.error().message)};
  }
  auto found = find_current_user_package(*manager);
  if (!found) return RegistrationFailed{found.error()};
  // No match gives NotRegistered rather than a failure; any validation error becomes
  // RegistrationFailed carrying its message.
  if (!*found) return NotRegistered{};
  auto valid = validate_registered_package((*found)->package, minimum_version, trace, allow_transient);
  if (!valid) return RegistrationFailed{valid.error()};
  return Registered{*valid};
}

RegistrationCheck probe_current_user_registration(std::string_view minimum_version,
                                                  const trace::CodexInstallTrace& trace) {
  // Tolerates transient deployment status; the static check in MachineCodexSteps passes false
  // instead.
  return check_current_user_registration(minimum_version, trace, true);
}

RegistrationProbe package_manager_probe() {
  using Look = common::Expected<std::optional<std::vector<std::string>>, std::string>;
  // Every call activates a PackageManager and enumerates again, so each poll sees current state.
  // An unregistered package yields an empty optional and a registered one yields its status
  // issues, with no version or file checks.
  return []() -> Look {
    auto manager = packages::PackageManager::activate();
    if (!manager) {
      return common::unexpected(fmt::format("activate PackageManager: {}", manager.error().message));
    }
    auto found = find_current_user_package(*manager);
    if (!found) return common::unexpected(found.error());
    if (!*found) return std::optional<std::vector<std::string>>();
    auto issues = inventory::msix::package_status_issues((*found)->package, false);
    if (!issues) return common::unexpected(issues.error());
    return std::optional<std::vector<std::string>>(std::move(*issues));
  };
}

}  // namespace lumivane_lib::ai_tools::codex::health
