// AiToolsError: the failure record of the inventory, cache, install routes and Codex code. A code
// text chosen by the raising code (it alone decides the helper's exit code) and a kind that
// selects the message key and the Chinese user message from the constant catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane_lib::ai_tools {

enum class AiToolsErrorKind : uint8_t {
  ShuttingDown = 0,
  TaskNotFound = 1,
  CancelNotAllowed = 2,
  InvalidState = 3,
  AnotherInstallRunning = 4,
  InternalError = 5,
  FlowFailed = 6,
  InsufficientDiskSpace = 7,
  PackagePathMissing = 8,
  InvalidFileName = 9,
  InstallArgumentsUnsupported = 10,
  InstallPackageFormatUnsupported = 11,
  ExePackageInvalid = 12,
  ExeInstallerStartFailed = 13,
  ExeInstallerWaitFailed = 14,
  ExeInstallerFailed = 15,
  MsixPackageInvalid = 16,
  MsixInstallerUnavailable = 17,
  MsixInstallerFailed = 18,
  MsixInstallVerificationFailed = 19,
  InstalledInfoQueryFailed = 20,
  InstalledInfoNotLoaded = 21,
  ToolLaunchUnsupported = 22,
  ToolNotInstalled = 23,
  ToolLaunchFailed = 24,
  ToolRestartUnsupported = 25,
  ToolRestartBusy = 26,
  ToolRestartStopFailed = 27,
  ToolRestartStartFailed = 28,
  ToolRunningQueryFailed = 29,
  AppRelaunchFailed = 30,
  CodexPackageInvalid = 31,
  CodexPortableInstallFailed = 32,
  InstallCanceled = 33,
  CacheDirectoryUnavailable = 34,
  CachePackageMissing = 35,
  CachePackageInvalid = 36,
  CacheDirectoryInvalid = 37,
  CacheVolumeExcluded = 38,
  CacheDiskSpaceLow = 39,
  ConfigAccessFailed = 40,
  CacheAccessFailed = 41,
  CacheVolumeNotFixed = 42,
  CacheVolumeExternal = 43,
  CacheVolumeUnsupported = 44,
  ClaudeInstallDirectoryFailed = 45,
  ClaudePackageInvalid = 46,
  ClaudeGitMissing = 47,
  ClaudeRuntimeDeployFailed = 48,
  ClaudeElevationStartFailed = 49,
  ClaudeElevationCanceled = 50,
  ClaudeResultFileMissing = 51,
  ClaudeBuiltInInstallRequired = 52,
  ClaudeInvalidSourceDir = 53,
  ClaudeMsixInstallFailed = 54,
  ClaudeGitInstallFailed = 55,
  ClaudeInstallFailed = 56,
};
inline constexpr size_t kAiToolsErrorKindCount = 57;

// The catalogue row of a kind: the message key (empty for kinds 0 to 4 and for the Claude
// route's kinds 45 to 56, whose keys the route sets itself) and the user message.
struct ErrorCatalogueRow {
  std::string_view message_key;
  std::string_view user_message;
};
const ErrorCatalogueRow& catalogue_row(AiToolsErrorKind kind);

// The message keys that the Claude route gives its own errors.
inline constexpr std::string_view kClaudeResultFileMissingKey =
    "ai_tools.claude_result_file_missing";
inline constexpr std::string_view kClaudeElevatedResultKey = "ai_tools.claude_elevated_result";

// Code texts raised by the workflow, the inventory, the cache, the install routes and the Codex
// integration.
namespace codes {
inline constexpr std::string_view kExePackageInvalid = "EXE_PACKAGE_INVALID";
inline constexpr std::string_view kExeInstallerStartFailed = "EXE_INSTALLER_START_FAILED";
inline constexpr std::string_view kExeInstallerWaitFailed = "EXE_INSTALLER_WAIT_FAILED";
inline constexpr std::string_view kExeInstallerFailed = "EXE_INSTALLER_FAILED";
inline constexpr std::string_view kMsixPackageInvalid = "MSIX_PACKAGE_INVALID";
inline constexpr std::string_view kMsixInstallerUnavailable = "MSIX_INSTALLER_UNAVAILABLE";
inline constexpr std::string_view kMsixInstallerFailed = "MSIX_INSTALLER_FAILED";
inline constexpr std::string_view kMsixInstallVerificationFailed =
    "MSIX_INSTALL_VERIFICATION_FAILED";
inline constexpr std::string_view kInstalledInfoQueryFailed = "INSTALLED_INFO_QUERY_FAILED";
inline constexpr std::string_view kCodexPackageInvalid = "CODEX_PACKAGE_INVALID";
inline constexpr std::string_view kCodexProvisioningAmbiguous = "CODEX_PROVISIONING_AMBIGUOUS";
inline constexpr std::string_view kCodexPortableInstallFailed = "CODEX_PORTABLE_INSTALL_FAILED";
inline constexpr std::string_view kCacheDirectoryUnavailable = "CACHE_DIRECTORY_UNAVAILABLE";
inline constexpr std::string_view kCacheDirectoryInvalid = "CACHE_DIRECTORY_INVALID";
inline constexpr std::string_view kCacheDiskSpaceLow = "CACHE_DISK_SPACE_LOW";
inline constexpr std::string_view kConfigIoFailed = "CONFIG_IO_FAILED";
inline constexpr std::string_view kCacheIoFailed = "CACHE_IO_FAILED";
inline constexpr std::string_view kCacheVolumeNotFixed = "CACHE_VOLUME_NOT_FIXED";
inline constexpr std::string_view kCacheVolumeExternal = "CACHE_VOLUME_EXTERNAL";
inline constexpr std::string_view kCacheVolumeUnsupported = "CACHE_VOLUME_UNSUPPORTED";
inline constexpr std::string_view kClaudeResultFileMissing = "CLAUDE_RESULT_FILE_MISSING";
inline constexpr std::string_view kInvalidSourceDir = "INVALID_SOURCE_DIR";
inline constexpr std::string_view kClaudeMsixInstallFailed = "CLAUDE_MSIX_INSTALL_FAILED";
inline constexpr std::string_view kGitInstallFailed = "GIT_INSTALL_FAILED";
inline constexpr std::string_view kClaudeInstallFailed = "CLAUDE_INSTALL_FAILED";
}  // namespace codes

// The kind that goes with a code text, and its retryable flag where the code text fixes it
// (MSIX_INSTALLER_UNAVAILABLE and MSIX_INSTALLER_FAILED leave it to the raising step).
struct RaisedCode {
  std::string_view code;
  AiToolsErrorKind kind;
  std::optional<bool> retryable;
};
// The row of a code text listed above with a fixed kind; nothing for other texts.
std::optional<RaisedCode> raised_code(std::string_view code);

struct AiToolsError {
  std::string code;
  std::string message_key;
  std::string user_message;
  std::optional<std::string> technical_detail;
  bool retryable = false;
  AiToolsErrorKind kind = AiToolsErrorKind::InternalError;

  // AiToolsError::new: key and message from the catalogue row of the kind, no detail. Only
  // kinds 5 to 44 have a key; other kinds are a programming error and are raised as kind 5.
  static AiToolsError make(std::string_view code, AiToolsErrorKind kind, bool retryable);
  // An error whose message key the raising code chooses (the Claude route's kinds 45 to 56);
  // the user message still comes from the catalogue.
  static AiToolsError with_key(std::string_view code, std::string_view message_key,
                               AiToolsErrorKind kind, bool retryable);
  // The catalogue's user message of any kind 0 to 56.
  static std::string_view user_message_of(AiToolsErrorKind kind);

  AiToolsError&& with_detail(std::string detail) && {
    technical_detail = std::move(detail);
    return std::move(*this);
  }
};

}  // namespace lumivane_lib::ai_tools
