// The Windows Runtime package manager (Windows.Management.Deployment.PackageManager) over the
// machine's package store (package_store.h): activation, the current user's packages with their
// id, version, install location and status, and AddPackageAsync with progress and a result.
// Failures carry HRESULTs in Error::code (hresult.h), as the Windows Runtime gives them.
//
// What a real machine varies is set in machine.json under "packages" (see README): activation
// that fails, a failing listing, per-package read faults, and how a deployment behaves (a given
// error, completing without registering, registering late, Servicing or DeploymentInProgress
// for a while, never completing, the progress percentages it reports).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/package_store.h"
#include "platform/result.h"

namespace platform::packages {

using package_store::StatusProperty;
using package_store::Version;

// The deployment errors of the Win32 facility (ERROR_INSTALL_*), as Win32 numbers.
inline constexpr uint32_t kInstallOpenPackageFailed = 15600;
inline constexpr uint32_t kInstallInvalidPackage = 15602;
inline constexpr uint32_t kInstallResolveDependencyFailed = 15603;
inline constexpr uint32_t kInstallFailed = 15609;
inline constexpr uint32_t kInstallPrerequisiteFailed = 15613;
inline constexpr uint32_t kPackagesInUse = 15618;
inline constexpr uint32_t kInstallPackageDowngrade = 15622;
inline constexpr uint32_t kInstallWrongProcessorArchitecture = 15632;

// Windows.ApplicationModel.PackageStatus: each property read may fail (a read fault of the
// machine); Status() itself can fail too (on Package).
class PackageStatus {
 public:
  Result<bool> get(StatusProperty property) const;
  Result<bool> verify_is_ok() const { return get(StatusProperty::VerifyIsOK); }
  Result<bool> disabled() const { return get(StatusProperty::Disabled); }
  Result<bool> not_available() const { return get(StatusProperty::NotAvailable); }
  Result<bool> package_offline() const { return get(StatusProperty::PackageOffline); }
  Result<bool> data_offline() const { return get(StatusProperty::DataOffline); }
  Result<bool> license_issue() const { return get(StatusProperty::LicenseIssue); }
  Result<bool> modified() const { return get(StatusProperty::Modified); }
  Result<bool> tampered() const { return get(StatusProperty::Tampered); }
  Result<bool> dependency_issue() const { return get(StatusProperty::DependencyIssue); }
  Result<bool> servicing() const { return get(StatusProperty::Servicing); }
  Result<bool> deployment_in_progress() const { return get(StatusProperty::DeploymentInProgress); }

  struct Data;
  explicit PackageStatus(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

 private:
  std::shared_ptr<const Data> data_;
};

// Windows.ApplicationModel.PackageId.
class PackageId {
 public:
  Result<std::string> name() const;
  Result<Version> version() const;
  Result<std::string> publisher() const;
  Result<std::string> architecture() const;  // "x64", ...
  Result<std::string> full_name() const;

  struct Data;
  explicit PackageId(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

 private:
  std::shared_ptr<const Data> data_;
};

// Windows.ApplicationModel.Package: a snapshot of one registration taken by the listing.
class Package {
 public:
  Result<PackageId> id() const;
  // InstalledLocation's path (a Windows path of the machine).
  Result<std::string> installed_location() const;
  Result<PackageStatus> status() const;

  struct Data;
  explicit Package(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

 private:
  std::shared_ptr<const Data> data_;
};

// Windows.Management.Deployment.DeploymentOptions.
enum DeploymentOptions : uint32_t {
  kDeploymentNone = 0,
  kForceApplicationShutdown = 1,
  kDevelopmentMode = 2,
  kForceTargetApplicationShutdown = 0x40,
};

// DeploymentProgress: state Queued (0) or Processing (1) and a percentage.
enum class DeploymentProgressState : uint32_t { Queued = 0, Processing = 1 };
struct DeploymentProgress {
  DeploymentProgressState state = DeploymentProgressState::Queued;
  uint32_t percentage = 0;
};

// Windows.Foundation.AsyncStatus.
enum class AsyncStatus : uint32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

// DeploymentResult.
struct DeploymentResult {
  int32_t extended_error_code = 0;  // an HRESULT; negative for a failure
  std::string activity_id{};        // "{xxxxxxxx-xxxx-...}"
  std::string error_text{};
};

// IAsyncOperationWithProgress<DeploymentResult, DeploymentProgress>. The deployment runs on a
// thread that the operation owns; handlers are called on that thread. The service takes the
// request up when the caller first touches the operation (a handler, a status query, a wait),
// so a progress handler set right after the call sees every report. Destroying the operation
// cancels a deployment that is still running and joins the thread.
class DeploymentOperation {
 public:
  using ProgressHandler = std::function<void(const DeploymentProgress&)>;
  using CompletedHandler = std::function<void(AsyncStatus)>;

  ~DeploymentOperation();
  DeploymentOperation(const DeploymentOperation&) = delete;
  DeploymentOperation& operator=(const DeploymentOperation&) = delete;

  // put_Progress / put_Completed. A second assignment fails (E_ILLEGAL_DELEGATE_ASSIGNMENT); a
  // completed handler set after the end is called at once.
  Status set_progress_handler(ProgressHandler handler);
  Status set_completed_handler(CompletedHandler handler);
  AsyncStatus status();
  // IAsyncInfo::ErrorCode: the failure HRESULT of an operation that ended in Error, else 0.
  uint32_t error_code();
  // GetResults: the result of a completed or failed deployment; E_ILLEGAL_METHOD_CALL while it
  // runs, the cancel HRESULT after Cancel.
  Result<DeploymentResult> get_results();
  // IAsyncInfo::Cancel.
  void cancel();

  struct State;
  explicit DeploymentOperation(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

class PackageManager {
 public:
  // RoActivateInstance of the package manager. Fails with the machine's "activation_error"
  // (REGDB_E_CLASSNOTREG and the like) when it is set.
  static Result<PackageManager> activate();

  // FindPackagesForUser: "" is the current user (the only user the store knows). Packages in the
  // order they were registered; a registration that Windows has not finished yet is left out.
  Result<std::vector<Package>> find_packages_for_user(std::string_view user_security_id) const;

  // AddPackageAsync(packageUri, dependencyPackageUris, options). `package_uri` is a file URI
  // ("file:///C:/.../x.msix"). The deployment reads the package as a ZIP, checks its
  // AppxManifest.xml (identity, processor architecture against the machine, declared
  // dependencies registered, the minimum Windows version against machine.json), installs its
  // files under C:\Program Files\WindowsApps and registers it for the user.
  Result<std::unique_ptr<DeploymentOperation>> add_package_async(
      std::string_view package_uri, const std::vector<std::string>& dependency_uris,
      uint32_t options) const;

 private:
  PackageManager() = default;
};

// The Windows path of a "file:" URI ("file:///C:/a%20b/x.msix" -> "C:\a b\x.msix"); nothing for
// another scheme or a malformed escape.
std::optional<std::string> windows_path_from_file_uri(std::string_view uri);
// The "file:" URI of an absolute Windows path, with the bytes outside the unreserved set and
// "/" ":" percent-encoded.
std::string file_uri_from_windows_path(std::string_view path);

}  // namespace platform::packages
