// The machine's MSIX package store in machine.db: the packages registered for the machine's user
// (name, four-part version, architecture, publisher, install location and the status flags
// Windows keeps), the packages provisioned for all users, and the optional features of Windows.
// The package manager (packages.h) reads and deploys through it; platformctl and the stand-ins
// seed and inspect it. Names compare without ASCII case. Errors are Win32 error numbers.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/result.h"

namespace platform::package_store {

// PackageVersion: Major.Minor.Build.Revision, 16 bits each.
struct Version {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
  auto operator<=>(const Version&) const = default;
  std::string text() const;  // "1.2.3.4"
};
// "1.2.3.4" (fewer parts mean zeros); nothing for a part that is not a number up to 65535.
std::optional<Version> parse_version(std::string_view text);

// The status properties of a registered package (Windows.ApplicationModel.PackageStatus), in
// the order the helper reads them.
enum class StatusProperty : uint8_t {
  VerifyIsOK,
  Disabled,
  NotAvailable,
  PackageOffline,
  DataOffline,
  LicenseIssue,
  Modified,
  Tampered,
  DependencyIssue,
  Servicing,
  DeploymentInProgress,
};
inline constexpr size_t kStatusPropertyCount = 11;
std::string_view property_name(StatusProperty property);  // "VerifyIsOK", "Disabled", ...
std::optional<StatusProperty> parse_property(std::string_view name);  // without case

// The property values; a healthy package has VerifyIsOK true and every other flag false.
struct StatusFlags {
  std::array<bool, kStatusPropertyCount> values{true};  // VerifyIsOK on, the rest off
  bool get(StatusProperty p) const { return values[static_cast<size_t>(p)]; }
  void set(StatusProperty p, bool on) { values[static_cast<size_t>(p)] = on; }
};

// One package registered for the user.
struct Registration {
  std::string name{};  // "OpenAI.Codex"
  Version version{};
  std::string architecture = "x64";  // x86, x64, arm64, neutral
  std::string publisher = "CN=Corvanta Test";
  std::string install_location{};  // Windows path; empty: under C:\Program Files\WindowsApps
  StatusFlags status{};
  // Wall-clock milliseconds (the platform clock) before which the package manager does not list
  // the package yet: a registration that Windows finishes late. 0: at once.
  int64_t visible_after_ms = 0;
  // Until these instants Servicing and DeploymentInProgress read true whatever the flags say.
  int64_t servicing_until_ms = 0;
  int64_t deployment_until_ms = 0;
};

// Name_Version_Architecture__PublisherId, as Windows forms the package full name (the publisher
// id is the 13-character hash of the publisher).
std::string full_name(const Registration& registration);
std::string publisher_id(std::string_view publisher);
// Name_PublisherId, the package family: registrations are kept per family, so packages of one
// name from two publishers are two packages, each with its registrations and folders.
std::string family_name(const Registration& registration);
// C:\Program Files\WindowsApps\<full name>.
std::string default_install_location(const Registration& registration);

// Adds the registration, replacing one of the same family (name and publisher), version and
// architecture. An empty install location gets the default one.
Status add_registration(Registration registration);
// The same in one transaction with the removal of every other version of the package's family
// (another publisher's package of the same name stays): a reader sees the older versions or the
// new one, never both or neither.
Status replace_registrations(Registration registration);
// Every registration in the order they were added (also those not visible yet).
Result<std::vector<Registration>> registrations();
// The registrations named `name`, of every family of that name, in the order they were added
// (filter by publisher for one family); with a version only that one. 1168 (not found) when none.
// It is what a write reads before it changes a registration: where this program may write, the
// rows an earlier build keyed by its own rule are brought to this build's key first, so that
// every spelling of the name finds them.
Result<std::vector<Registration>> find_registrations(std::string_view name,
                                                     std::optional<Version> version = {});
// Sets one status flag on the registrations named `name` (and version), of every family of that
// name. 1168 when none.
Status set_status(std::string_view name, std::optional<Version> version, StatusProperty property,
                  bool value);
// Removes the registrations named `name` (and version), of every family of that name, or with a
// publisher only those of its family; 1168 when none.
Status remove_registration(std::string_view name, std::optional<Version> version = {},
                           std::optional<std::string_view> publisher = {});

// A package provisioned for all users (Get-AppxProvisionedPackage -Online).
struct ProvisionedPackage {
  std::string display_name{};  // the identity name
  Version version{};
  std::string architecture = "x64";
  std::string publisher{};
  std::string package_path{};  // where it was provisioned from
};
// Adds or replaces (same display name and version).
Status add_provisioned(const ProvisionedPackage& package);
Result<std::vector<ProvisionedPackage>> provisioned();
Status remove_provisioned(std::string_view display_name, std::optional<Version> version = {});

// A Windows optional feature (Get-WindowsOptionalFeature): "Enabled", "Disabled",
// "EnablePending", ...
struct OptionalFeature {
  std::string name{};
  std::string state = "Disabled";
};
Status set_feature(const OptionalFeature& feature);
Result<std::vector<OptionalFeature>> features();
// 1168 when the machine has no feature of that name.
Result<OptionalFeature> find_feature(std::string_view name);

inline constexpr uint32_t kNotFound = win32::kElementNotFound;  // ERROR_NOT_FOUND

}  // namespace platform::package_store
