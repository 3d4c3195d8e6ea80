/*
 * Holds the fixed tables behind download error codes and builds DownloadError values. Each
 * ErrorCode indexes a row giving its numbered text and whether it is retryable by default, and
 * each DownloadFileOperation indexes a short tag. Compile-time checks tie both tables to their
 * enums. error_from_io turns a platform I/O error into a DownloadError: it refines the caller's
 * code from the OS error number and records the operation, path and OS message.
 */
#include "download/error/error.h"

#include <fmt/format.h>

#include "platform/errors.h"

namespace lumivane_lib::download {

namespace {

// One row per error code: the code itself, its text as a number followed by a name, and the
// default retry flag.
struct CodeRow {
  ErrorCode code;
  std::string_view text;
  bool retryable;
};

// Rows must stay in enum order, since code_text and retryable_by_default index this array directly
// by the code's value. The ten rows marked true are the DNS, connect, TLS handshake, first-byte
// and low-speed timeout, connection reset and rate-limit codes.
constexpr CodeRow kCodes[] = {
    {ErrorCode::InvalidUrl, "1002 INVALID_URL", false},
    {ErrorCode::UnsupportedScheme, "1003 UNSUPPORTED_SCHEME", false},
    {ErrorCode::InvalidSaveDir, "1004 INVALID_SAVE_DIR", false},
    {ErrorCode::InvalidFileName, "1005 INVALID_FILE_NAME", false},
    {ErrorCode::InvalidSha256, "1006 INVALID_SHA256", false},
    {ErrorCode::TaskNotFound, "1101 TASK_NOT_FOUND", false},
    {ErrorCode::InvalidState, "1102 INVALID_STATE", false},
    {ErrorCode::TargetBusy, "1103 TARGET_BUSY", false},
    {ErrorCode::MetadataWriteFailed, "1201 METADATA_WRITE_FAILED", false},
    {ErrorCode::SystemDnsFailed, "2001 SYSTEM_DNS_FAILED", true},
    {ErrorCode::DohDnsFailed, "2002 DOH_DNS_FAILED", true},
    {ErrorCode::DnsAllFailed, "2003 DNS_ALL_FAILED", true},
    {ErrorCode::ConnectTimeout, "2101 CONNECT_TIMEOUT", true},
    {ErrorCode::ConnectFailed, "2102 CONNECT_FAILED", true},
    {ErrorCode::TlsCertInvalid, "2201 TLS_CERT_INVALID", false},
    {ErrorCode::TlsHandshakeFailed, "2202 TLS_HANDSHAKE_FAILED", true},
    {ErrorCode::FirstByteTimeout, "2301 FIRST_BYTE_TIMEOUT", true},
    {ErrorCode::LowSpeedTimeout, "2302 LOW_SPEED_TIMEOUT", true},
    {ErrorCode::ConnectionReset, "2303 CONNECTION_RESET", true},
    {ErrorCode::TransferFailed, "2304 TRANSFER_FAILED", false},
    {ErrorCode::HttpUnauthorized, "2401 HTTP_UNAUTHORIZED", false},
    {ErrorCode::HttpForbidden, "2402 HTTP_FORBIDDEN", false},
    {ErrorCode::HttpNotFound, "2403 HTTP_NOT_FOUND", false},
    {ErrorCode::HttpRateLimited, "2404 HTTP_RATE_LIMITED", true},
    {ErrorCode::HttpServerError, "2405 HTTP_SERVER_ERROR", false},
    {ErrorCode::HttpUnexpectedStatus, "2406 HTTP_UNEXPECTED_STATUS", false},
    {ErrorCode::RedirectRejected, "2407 REDIRECT_REJECTED", false},
    {ErrorCode::ContentLengthMissing, "2501 CONTENT_LENGTH_MISSING", false},
    {ErrorCode::ContentLengthMismatch, "2502 CONTENT_LENGTH_MISMATCH", false},
    {ErrorCode::InvalidContentRange, "2503 INVALID_CONTENT_RANGE", false},
    {ErrorCode::FileSizeUnsupported, "2504 FILE_SIZE_UNSUPPORTED", false},
    {ErrorCode::RangeUnsupported, "2505 RANGE_UNSUPPORTED", false},
    {ErrorCode::CreateDirectoryFailed, "3001 CREATE_DIRECTORY_FAILED", false},
    {ErrorCode::FilesystemPermissionDenied, "3002 FILESYSTEM_PERMISSION_DENIED", false},
    {ErrorCode::TempFileOpenFailed, "3003 TEMP_FILE_OPEN_FAILED", false},
    {ErrorCode::FilePreallocFailed, "3004 FILE_PREALLOC_FAILED", false},
    {ErrorCode::DiskFull, "3005 DISK_FULL", false},
    {ErrorCode::FileWriteFailed, "3006 FILE_WRITE_FAILED", false},
    {ErrorCode::FileFlushFailed, "3007 FILE_FLUSH_FAILED", false},
    {ErrorCode::FinalizeFailed, "3008 FINALIZE_FAILED", false},
    {ErrorCode::FilesystemFileSizeLimit, "3009 FILESYSTEM_FILE_SIZE_LIMIT", false},
    {ErrorCode::FileInUse, "3010 FILE_IN_USE", false},
    {ErrorCode::SizeVerifyFailed, "3101 SIZE_VERIFY_FAILED", false},
    {ErrorCode::Sha256Mismatch, "3102 SHA256_MISMATCH", false},
    {ErrorCode::VerifyReadFailed, "3103 VERIFY_READ_FAILED", false},
    {ErrorCode::CurlInitFailed, "4001 CURL_INIT_FAILED", false},
    {ErrorCode::WorkerUnavailable, "4002 WORKER_UNAVAILABLE", false},
    {ErrorCode::InternalError, "4003 INTERNAL_ERROR", false},
};
// Together with the next check, this makes a missing, extra or misplaced row a build error instead
// of a wrong lookup.
static_assert(std::size(kCodes) == kErrorCodeCount);

constexpr bool rows_in_enum_order() {
  for (size_t i = 0; i < std::size(kCodes); ++i) {
    if (static_cast<size_t>(kCodes[i].code) != i) return false;
  }
  return true;
}
static_assert(rows_in_enum_order());

// Indexed by DownloadFileOperation. Only the count is checked, so a new operation needs its tag
// added at the matching position.
constexpr std::string_view kOperationTags[] = {
    "create_directory",
    "open_part_file",
    "set_end_of_file",
    "sync_part",
    "write_part",
    "clone_part_handle",
    "write_metadata",
    "resolve_volume_root",
    "filesystem_detect",
    "query_allocation_size",
    "disk_space",
    "remove_part",
    "remove_metadata",
    "remove_committed_metadata",
    "invalidate_resume_metadata",
    "finalize_unique_name",
    "finalize",
    "verify_size",
    "verify_sha256_open",
    "verify_sha256_read",
};
static_assert(std::size(kOperationTags) == static_cast<size_t>(DownloadFileOperation::Count));

// Win32 errors that Windows' file APIs report for a file held by someone else, and for a full
// disk or quota; the errno table of the platform maps EBUSY/ETXTBSY and EWOULDBLOCK to the first
// two and ENOSPC/EDQUOT to 112.
bool is_in_use(uint32_t code) { return code == 32 || code == 33; }
bool is_storage_full(uint32_t code) { return code == 39 || code == 112 || code == 1816; }
bool is_permission_denied(uint32_t code) { return code == 5; }

}  // namespace

// Indexes without a bounds check, so the code must be a real enumerator; e.g. HttpRateLimited
// gives "2404 HTTP_RATE_LIMITED".
std::string_view code_text(ErrorCode code) { return kCodes[static_cast<size_t>(code)].text; }

// A linear search that needs the full text, number included; "HTTP_RATE_LIMITED" alone gives
// nullopt.
std::optional<ErrorCode> code_from_text(std::string_view text) {
  for (const CodeRow& row : kCodes) {
    if (row.text == text) return row.code;
  }
  return std::nullopt;
}

bool retryable_by_default(ErrorCode code) { return kCodes[static_cast<size_t>(code)].retryable; }

std::string_view file_operation_tag(DownloadFileOperation operation) {
  return kOperationTags[static_cast<size_t>(operation)];
}

// Takes the retry flag from the table. The three-argument form below lets a caller override it, as
// the HTTP and curl mapping does.
DownloadError DownloadError::make(ErrorCode code, std::string message) {
  return make(code, std::move(message), retryable_by_default(code));
}

DownloadError DownloadError::make(ErrorCode code, std::string message, bool retryable) {
  DownloadError error;
  error.code = code;
  error.message = std::move(message);
  error.retryable = retryable;
  return error;
}

std::string DownloadError::render() const {
  return fmt::format("code={} message={}", code_text(), message);
}

// The OS code decides first: in-use codes win over storage-full, which win over access denied, and
// anything else keeps the caller's code. For example, code 112 during FileWriteFailed becomes
// DiskFull. The result is never retryable.
DownloadError error_from_io(ErrorCode code, DownloadFileOperation operation, std::string_view path,
                            const platform::Error& io_error) {
  ErrorCode chosen = code;
  if (is_in_use(io_error.code)) {
    chosen = ErrorCode::FileInUse;
  } else if (is_storage_full(io_error.code)) {
    chosen = ErrorCode::DiskFull;
  } else if (is_permission_denied(io_error.code)) {
    chosen = ErrorCode::FilesystemPermissionDenied;
  }
  DownloadError error = DownloadError::make(chosen, io_error.message, false);
  // A zero OS code leaves os_error unset, while the message is still copied into message,
  // os_message and source.
  if (io_error.code != 0) error.details.os_error = static_cast<int32_t>(io_error.code);
  error.details.os_message = io_error.message;
  error.details.source = io_error.message;
  error.details.file_operation = std::string(file_operation_tag(operation));
  error.details.path = std::string(path);
  return error;
}

}  // namespace lumivane_lib::download
