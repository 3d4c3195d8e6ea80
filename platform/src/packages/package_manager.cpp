/*
 * Serves package queries from store registrations, with faults that the settings can inject into
 * each read. find_packages_for_user snapshots the registrations visible now into Package objects,
 * each carrying the read faults that faults_for gives its row. Package builds PackageId and
 * PackageStatus from its own registration copy and passes the same faults on. Every property read
 * first looks its name up in those faults and returns the fault's HRESULT instead of the value.
 */
#include <chrono>

#include <fmt/format.h>

#include "package_settings.h"
#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/paths.h"

namespace platform::packages {

struct PackageStatus::Data {
  package_store::StatusFlags flags;
  ReadFaults faults;
};

struct PackageId::Data {
  package_store::Registration registration;
  ReadFaults faults;
};

struct Package::Data {
  package_store::Registration registration;
  ReadFaults faults;
  // The clock reading when find_packages_for_user listed this row, one value for all rows of a
  // call.
  int64_t listed_at_ms = 0;
};

namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

// The read's fault, when the machine sets one.
Status check_read(const ReadFaults& faults, std::string_view read, std::string_view name) {
  // The read name is lower-cased before the lookup, so only lower-case keys in the faults map can
  // match.
  auto it = faults.find(path::ascii_lower(read));
  if (it == faults.end()) return {};
  return hresult::make_error(it->second, fmt::format("read {} of package {}", read, name));
}

template <class T>
Result<T> guarded(const ReadFaults& faults, std::string_view read, std::string_view name, T value) {
  if (auto fault = check_read(faults, read, name); !fault) return fault.error();
  return value;
}

}  // namespace

Result<bool> PackageStatus::get(StatusProperty property) const {
  const std::string_view name = package_store::property_name(property);
  // Status faults name the object "status" in the message, not the package.
  if (auto fault = check_read(data_->faults, name, "status"); !fault) return fault.error();
  return data_->flags.get(property);
}

Result<std::string> PackageId::name() const {
  return guarded(data_->faults, "Name", data_->registration.name, data_->registration.name);
}
Result<Version> PackageId::version() const {
  return guarded(data_->faults, "Version", data_->registration.name, data_->registration.version);
}
Result<std::string> PackageId::publisher() const {
  return guarded(data_->faults, "Publisher", data_->registration.name,
                 data_->registration.publisher);
}
Result<std::string> PackageId::architecture() const {
  return guarded(data_->faults, "Architecture", data_->registration.name,
                 data_->registration.architecture);
}
Result<std::string> PackageId::full_name() const {
  return guarded(data_->faults, "FullName", data_->registration.name,
                 package_store::full_name(data_->registration));
}

Result<PackageId> Package::id() const {
  if (auto fault = check_read(data_->faults, "Id", data_->registration.name); !fault) {
    return fault.error();
  }
  // The id holds its own copy of the registration and the package's faults.
  return PackageId(std::make_shared<const PackageId::Data>(
      PackageId::Data{data_->registration, data_->faults}));
}

Result<std::string> Package::installed_location() const {
  return guarded(data_->faults, "InstalledLocation", data_->registration.name,
                 data_->registration.install_location);
}

Result<PackageStatus> Package::status() const {
  if (auto fault = check_read(data_->faults, "Status", data_->registration.name); !fault) {
    return fault.error();
  }
  // Windows keeps the transient states for a while after a deployment.
  package_store::StatusFlags flags = data_->registration.status;
  const int64_t now = now_ms();
  // The comparisons are strict: deployed at 1000 ms with servicing_ms 500, servicing_until_ms is
  // 1500, so a read at 1200 shows Servicing and a read at 1500 does not.
  if (now < data_->registration.servicing_until_ms) flags.set(StatusProperty::Servicing, true);
  if (now < data_->registration.deployment_until_ms) {
    flags.set(StatusProperty::DeploymentInProgress, true);
  }
  return PackageStatus(
      std::make_shared<const PackageStatus::Data>(PackageStatus::Data{flags, data_->faults}));
}

Result<PackageManager> PackageManager::activate() {
  // Settings are reloaded on each call, so an activation error set between calls applies to the
  // next call.
  const PackageSettings settings = load_settings();
  if (settings.activation_error) {
    return hresult::make_error(*settings.activation_error,
                               "activate Windows.Management.Deployment.PackageManager");
  }
  return PackageManager();
}

Result<std::vector<Package>> PackageManager::find_packages_for_user(
    std::string_view user_security_id) const {
  const PackageSettings settings = load_settings();
  if (settings.find_error) return hresult::make_error(*settings.find_error, "FindPackagesForUser");
  if (!user_security_id.empty()) {
    // The store knows the machine's one user, whose packages an empty id names.
    return hresult::make_error(hresult::kInvalidArg, "FindPackagesForUser");
  }
  auto rows = package_store::registrations();
  // The store's win32 code is wrapped as an HRESULT.
  if (!rows) return hresult::make_error(hresult::from_win32(rows.code()), rows.error().message);
  const int64_t now = now_ms();
  std::vector<Package> out;
  for (auto& row : *rows) {
    // Rows whose visible_after_ms lies after now are hidden, while a row whose value equals now is
    // listed.
    if (row.visible_after_ms > now) continue;
    ReadFaults faults = faults_for(settings, row);
    out.emplace_back(std::make_shared<const Package::Data>(
        Package::Data{std::move(row), std::move(faults), now}));
  }
  return out;
}

}  // namespace platform::packages
