// The download engine's one failure record: a code from the fixed table, a message, whether the
// worker may retry, and optional details for the log lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/expected.h"
#include "platform/result.h"

namespace lumivane_lib::download {

// The 48 codes; `code_text` gives each its fixed text ("3005 DISK_FULL").
enum class ErrorCode : uint8_t {
  InvalidUrl,                  // 1002
  UnsupportedScheme,           // 1003
  InvalidSaveDir,              // 1004
  InvalidFileName,             // 1005
  InvalidSha256,               // 1006
  TaskNotFound,                // 1101
  InvalidState,                // 1102
  TargetBusy,                  // 1103
  MetadataWriteFailed,         // 1201
  SystemDnsFailed,             // 2001
  DohDnsFailed,                // 2002
  DnsAllFailed,                // 2003
  ConnectTimeout,              // 2101
  ConnectFailed,               // 2102
  TlsCertInvalid,              // 2201
  TlsHandshakeFailed,          // 2202
  FirstByteTimeout,            // 2301
  LowSpeedTimeout,             // 2302
  ConnectionReset,             // 2303
  TransferFailed,              // 2304
  HttpUnauthorized,            // 2401
  HttpForbidden,               // 2402
  HttpNotFound,                // 2403
  HttpRateLimited,             // 2404
  HttpServerError,             // 2405
  HttpUnexpectedStatus,        // 2406
  RedirectRejected,            // 2407
  ContentLengthMissing,        // 2501
  ContentLengthMismatch,       // 2502
  InvalidContentRange,         // 2503
  FileSizeUnsupported,         // 2504
  RangeUnsupported,            // 2505
  CreateDirectoryFailed,       // 3001
  FilesystemPermissionDenied,  // 3002
  TempFileOpenFailed,          // 3003
  FilePreallocFailed,          // 3004
  DiskFull,                    // 3005
  FileWriteFailed,             // 3006
  FileFlushFailed,             // 3007
  FinalizeFailed,              // 3008
  FilesystemFileSizeLimit,     // 3009
  FileInUse,                   // 3010
  SizeVerifyFailed,            // 3101
  Sha256Mismatch,              // 3102
  VerifyReadFailed,            // 3103
  CurlInitFailed,              // 4001
  WorkerUnavailable,           // 4002
  InternalError,               // 4003
  Count
};

inline constexpr size_t kErrorCodeCount = static_cast<size_t>(ErrorCode::Count);
static_assert(kErrorCodeCount == 48);

// "3005 DISK_FULL": four digits, a space and the upper-case name.
std::string_view code_text(ErrorCode code);
// The code whose text this is, if any.
std::optional<ErrorCode> code_from_text(std::string_view text);
// The flag a code is raised with. Three codes depend on their source and are retryable only
// from the sources that `error::curl_error` and `error::http_status_error` pick out: 2304,
// 2405 and 2406 answer false here.
bool retryable_by_default(ErrorCode code);

// The file operation that failed; `file_operation_tag` gives the tag the logs print.
enum class DownloadFileOperation : uint8_t {
  CreateDirectory,
  OpenPartFile,
  SetEndOfFile,
  SyncPart,
  WritePart,
  ClonePartHandle,
  WriteMetadata,
  ResolveVolumeRoot,
  FilesystemDetect,
  QueryAllocationSize,
  DiskSpace,
  RemovePart,
  RemoveMetadata,
  RemoveCommittedMetadata,
  InvalidateResumeMetadata,
  FinalizeUniqueName,
  Finalize,
  VerifySize,
  VerifySha256Open,
  VerifySha256Read,
  Count
};

std::string_view file_operation_tag(DownloadFileOperation operation);

// Context for logs and later decisions; every field is absent until a raiser sets it.
struct ErrorDetails {
  std::optional<uint64_t> retry_after_s;
  std::optional<uint64_t> range_start;
  std::optional<uint64_t> range_end_exclusive;
  std::optional<std::string> curl_message;
  std::optional<std::string> os_message;
  std::optional<std::string> file_operation;
  std::optional<std::string> path;
  std::optional<std::string> dns_mode;
  std::optional<std::string> doh_provider;
  std::optional<std::string> ip_family;
  std::optional<std::string> source;
  std::optional<uint32_t> http_status;
  std::optional<int32_t> curl_code;
  std::optional<int32_t> os_error;
  std::optional<uint32_t> segment_id;
  std::optional<uint32_t> attempt;

  bool operator==(const ErrorDetails&) const = default;
};

struct DownloadError {
  ErrorCode code = ErrorCode::InternalError;
  std::string message;
  bool retryable = false;
  ErrorDetails details;

  // A new error with every detail absent; without a flag the code's usual one
  // (`retryable_by_default`).
  static DownloadError make(ErrorCode code, std::string message);
  static DownloadError make(ErrorCode code, std::string message, bool retryable);

  std::string_view code_text() const { return download::code_text(code); }
  // "code=3005 DISK_FULL message=..." as callers outside the engine see it.
  std::string render() const;

  bool operator==(const DownloadError&) const = default;
};

// The file-error mapping: sharing and lock violations become 3010, a full disk or quota 3005,
// a denied permission 3002, anything else the caller's code; the details name the operation,
// the path and the system error.
DownloadError error_from_io(ErrorCode code, DownloadFileOperation operation, std::string_view path,
                            const platform::Error& io_error);

// The value or the error of a download-engine operation. A failed call leaves the caller's
// out-values untouched.
template <class T>
using DownloadResult = common::Expected<T, DownloadError>;

// The failure side of a DownloadResult.
inline common::Unexpected<DownloadError> fail(DownloadError error) { return {std::move(error)}; }

}  // namespace lumivane_lib::download
