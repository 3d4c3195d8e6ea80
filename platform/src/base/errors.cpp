/*
 * Maps host errno values to Win32 error numbers and Win32 numbers to message texts, and builds
 * Error objects from them. from_errno and message scan constant tables front to back, the first
 * match winning, with a fallback for any number not listed; make_error joins the message with an
 * optional context, and error_from_errno feeds from_errno into make_error. A thread-local slot
 * holds each thread's last-error number, read and written only by the calling thread.
 */
#include "platform/errors.h"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace platform::win32 {
namespace {

// Every thread starts at kSuccess; set_last_error on one thread never changes what last_error
// returns on another.
thread_local uint32_t t_last_error = kSuccess;

// One row of the errno mapping: a host errno and the Win32 number it becomes. Several rows share a
// Win32 number, so the mapping cannot be reversed.
struct ErrnoRow {
  // The errno as the host's <cerrno> defines it, so the same row can match different numbers on
  // different hosts.
  int err;
  // The Win32 error number returned for that errno.
  uint32_t code;
};

// The one place where host errno values become Win32 error numbers.
constexpr ErrnoRow kErrnoTable[] = {
    {0, kSuccess},
    {ENOENT, kFileNotFound},
    {ENOTDIR, kPathNotFound},
    {ELOOP, kCantResolve},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EROFS, kWriteProtect},
    {EBADF, kInvalidHandle},
    {ENOMEM, kNotEnoughMemory},
    {EMFILE, kTooManyOpenFiles},
    {ENFILE, kTooManyOpenFiles},
    {EBUSY, kSharingViolation},
    {ETXTBSY, kSharingViolation},
    {EWOULDBLOCK, kLockViolation},
    {EEXIST, kFileExists},
    {EINVAL, kInvalidParameter},
    {ENOSPC, kDiskFull},
    {EDQUOT, kDiskFull},
    {ENAMETOOLONG, kFilenameExcedRange},
    {ENOTEMPTY, kDirNotEmpty},
    {EISDIR, kDirectory},
    {EXDEV, kNotSameDevice},
    {EPIPE, kBrokenPipe},
    {EFBIG, kFileTooLarge},
    {EIO, kGenFailure},
    {ENOSYS, kCallNotImplemented},
    {EOPNOTSUPP, kNotSupported},
    {ETIMEDOUT, kTimeout},
    {ECHILD, kWaitNoChildren},
    {ENOEXEC, kBadExeFormat},
    {E2BIG, kInvalidParameter},
    {ECANCELED, kOperationAborted},
};

// One Win32 error number and its fixed English message text.
struct MessageRow {
  uint32_t code;
  // Points at a string literal, so the text lives for the whole process; message() copies it into
  // the std::string it returns.
  const char* text;
};

// A number absent from this table can still be passed to message(); it gets the generic "Unknown
// error" text instead.
constexpr MessageRow kMessages[] = {
    {kSuccess, "The operation completed successfully."},
    {kInvalidFunction, "Incorrect function."},
    {kFileNotFound, "The system cannot find the file specified."},
    {kPathNotFound, "The system cannot find the path specified."},
    {kTooManyOpenFiles, "The system cannot open the file."},
    {kAccessDenied, "Access is denied."},
    {kInvalidHandle, "The handle is invalid."},
    {kNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {kBadEnvironment, "The environment is incorrect."},
    {kBadFormat, "An attempt was made to load a program with an incorrect format."},
    {kInvalidData, "The data is invalid."},
    {kOutOfMemory, "Not enough memory resources are available to complete this operation."},
    {kInvalidDrive, "The system cannot find the drive specified."},
    {kNotSameDevice, "The system cannot move the file to a different disk drive."},
    {kNoMoreFiles, "There are no more files."},
    {kWriteProtect, "The media is write protected."},
    {kNotReady, "The device is not ready."},
    {kCrc, "Data error (cyclic redundancy check)."},
    {kWriteFault, "The system cannot write to the specified device."},
    {kReadFault, "The system cannot read from the specified device."},
    {kGenFailure, "A device attached to the system is not functioning."},
    {kSharingViolation,
     "The process cannot access the file because it is being used by another process."},
    {kLockViolation,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {kHandleEof, "Reached the end of the file."},
    {kHandleDiskFull, "The disk is full."},
    {kNotSupported, "The request is not supported."},
    {kBadNetPath, "The network path was not found."},
    {kFileExists, "The file exists."},
    {kCannotMake, "The directory or file cannot be created."},
    {kInvalidParameter, "The parameter is incorrect."},
    {kBrokenPipe, "The pipe has been ended."},
    {kOpenFailed, "The system cannot open the device or file specified."},
    {kBufferOverflow, "The file name is too long."},
    {kDiskFull, "There is not enough space on the disk."},
    {kCallNotImplemented, "This function is not supported on this system."},
    {kInsufficientBuffer, "The data area passed to a system call is too small."},
    {kInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {kModNotFound, "The specified module could not be found."},
    {kProcNotFound, "The specified procedure could not be found."},
    {kWaitNoChildren, "There are no child processes to wait for."},
    {kNegativeSeek, "An attempt was made to move the file pointer before the beginning of the file."},
    {kDirNotEmpty, "The directory is not empty."},
    {kBusy, "The requested resource is in use."},
    {kAlreadyExists, "Cannot create a file when that file already exists."},
    {kBadExeFormat, "The program is not a valid Win32 application."},
    {kEnvVarNotFound, "The system could not find the environment option that was entered."},
    {kFilenameExcedRange, "The filename or extension is too long."},
    {kFileTooLarge, "The file size exceeds the limit allowed and cannot be saved."},
    {kBadPipe, "The pipe state is invalid."},
    {kPipeBusy, "All pipe instances are busy."},
    {kNoData, "The pipe is being closed."},
    {kMoreData, "More data is available."},
    {kWaitTimeout, "The wait operation timed out."},
    {kNoMoreItems, "No more data is available."},
    {kDirectory, "The directory name is invalid."},
    {kNotOwner, "Attempt to release mutex not owned by caller."},
    {kPartialCopy, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {kInvalidAddress, "Attempt to access invalid address."},
    {kOperationAborted, "The I/O operation has been aborted."},
    {kIoPending, "Overlapped I/O operation is in progress."},
    {kNoToken, "An attempt was made to reference a token that does not exist."},
    {kBadDbFormat, "The configuration registry database is corrupt."},
    {kBadKey, "The configuration registry key is invalid."},
    {kCantOpenKey, "The configuration registry key could not be opened."},
    {kCantRead, "The configuration registry key could not be read."},
    {kCantWrite, "The configuration registry key could not be written."},
    {kKeyDeleted, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {kServiceRequestTimeout,
     "The service did not respond to the start or control request in a timely fashion."},
    {kServiceAlreadyRunning, "An instance of the service is already running."},
    {kServiceDoesNotExist, "The specified service does not exist as an installed service."},
    {kServiceNotActive, "The service has not been started."},
    {kInvalidFlags, "Invalid flags."},
    {kNoUnicodeTranslation,
     "No mapping for the Unicode character exists in the target multi-byte code page."},
    {kElementNotFound, "Element not found."},
    {kInvalidWindowHandle, "Invalid window handle."},
    {kResourceDataNotFound, "The specified image file did not contain a resource section."},
    {kResourceTypeNotFound, "The specified resource type cannot be found in the image file."},
    {kResourceNameNotFound, "The specified resource name cannot be found in the image file."},
    {kTimeout, "This operation returned because the timeout period expired."},
    {kPrivilegeNotHeld, "A required privilege is not held by the client."},
    {kNotAllAssigned, "Not all privileges or groups referenced are assigned to the caller."},
    {kRevisionMismatch, "Indicates two revision levels are incompatible."},
    {kCancelled, "The operation was canceled by the user."},
    {kCantResolve, "The name of the file cannot be resolved by the system."},
    {kElevationRequired, "The requested operation requires elevation."},
    {kInternalError, "An internal error occurred."},
    {kBadConfiguration, "The configuration data for this product is corrupt."},
};

}  // namespace

// Linear search, first row wins: EACCES and EPERM both give kAccessDenied, ENOSPC and EDQUOT both
// kDiskFull, errno 0 gives kSuccess. Where the host defines EAGAIN equal to EWOULDBLOCK, EAGAIN
// also gives kLockViolation.
uint32_t from_errno(int err) {
  for (const auto& row : kErrnoTable) {
    if (row.err == err) return row.code;
  }
  // Any errno not in the table becomes kGenFailure, so an unlisted nonzero errno always yields a
  // failure code, never kSuccess.
  return kGenFailure;
}

// An unlisted code gets its number in decimal, e.g. "Unknown error 99999"; the returned text is
// never empty.
std::string message(uint32_t code) {
  for (const auto& row : kMessages) {
    if (row.code == code) return row.text;
  }
  return fmt::format("Unknown error {}", code);
}

// Reads the calling thread's slot, which is kSuccess if that thread never set one.
uint32_t last_error() { return t_last_error; }
// Stores the code unchecked; any number, listed or not, is kept.
void set_last_error(uint32_t code) { t_last_error = code; }

}  // namespace platform::win32

namespace platform {

// The Error always carries the number. Without context its text is only the message; with context
// it becomes "context: message (code)", with the code in decimal. For example, context "cannot
// open a.txt" with kFileNotFound gives "cannot open a.txt: The system cannot find the file
// specified. (N)", where N is kFileNotFound's number.
Error make_error(uint32_t code, std::string_view context) {
  std::string text = win32::message(code);
  if (context.empty()) return Error{code, std::move(text)};
  return Error{code, fmt::format("{}: {} ({})", context, text, code)};
}

// The errno is translated first, so the Error's number is a Win32 one, never the raw errno; an
// unlisted errno reports kGenFailure's message.
Error error_from_errno(int err, std::string_view context) {
  return make_error(win32::from_errno(err), context);
}

}  // namespace platform
