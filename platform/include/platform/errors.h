// Win32 error numbers, the one errno -> Win32 table, and the thread's last error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::win32 {

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kBadEnvironment = 10;
inline constexpr uint32_t kBadFormat = 11;
inline constexpr uint32_t kInvalidData = 13;
inline constexpr uint32_t kOutOfMemory = 14;
inline constexpr uint32_t kInvalidDrive = 15;
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kNoMoreFiles = 18;
inline constexpr uint32_t kWriteProtect = 19;
inline constexpr uint32_t kNotReady = 21;
inline constexpr uint32_t kCrc = 23;
inline constexpr uint32_t kWriteFault = 29;
inline constexpr uint32_t kReadFault = 30;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kHandleEof = 38;
inline constexpr uint32_t kHandleDiskFull = 39;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kBadNetPath = 53;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kCannotMake = 82;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBrokenPipe = 109;
inline constexpr uint32_t kOpenFailed = 110;
inline constexpr uint32_t kBufferOverflow = 111;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kCallNotImplemented = 120;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kModNotFound = 126;
inline constexpr uint32_t kProcNotFound = 127;
inline constexpr uint32_t kWaitNoChildren = 128;
inline constexpr uint32_t kNegativeSeek = 131;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kBusy = 170;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameExcedRange = 206;
inline constexpr uint32_t kBadExeFormat = 193;
inline constexpr uint32_t kEnvVarNotFound = 203;
inline constexpr uint32_t kFileTooLarge = 223;
inline constexpr uint32_t kBadPipe = 230;
inline constexpr uint32_t kPipeBusy = 231;
inline constexpr uint32_t kNoData = 232;
inline constexpr uint32_t kMoreData = 234;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kNoMoreItems = 259;
inline constexpr uint32_t kDirectory = 267;
inline constexpr uint32_t kNotOwner = 288;
inline constexpr uint32_t kPartialCopy = 299;
inline constexpr uint32_t kInvalidAddress = 487;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kIoPending = 997;
inline constexpr uint32_t kNoToken = 1008;
inline constexpr uint32_t kBadDbFormat = 1009;  // ERROR_BADDB: the registry file is corrupt
inline constexpr uint32_t kBadKey = 1010;
inline constexpr uint32_t kCantOpenKey = 1011;
inline constexpr uint32_t kCantRead = 1012;
inline constexpr uint32_t kCantWrite = 1013;
inline constexpr uint32_t kKeyDeleted = 1018;
inline constexpr uint32_t kServiceRequestTimeout = 1053;
inline constexpr uint32_t kServiceAlreadyRunning = 1056;
inline constexpr uint32_t kServiceDoesNotExist = 1060;
inline constexpr uint32_t kServiceNotActive = 1062;
inline constexpr uint32_t kInvalidFlags = 1004;
inline constexpr uint32_t kNoUnicodeTranslation = 1113;
inline constexpr uint32_t kElementNotFound = 1168;  // ERROR_NOT_FOUND
inline constexpr uint32_t kInvalidWindowHandle = 1400;
inline constexpr uint32_t kResourceDataNotFound = 1812;
inline constexpr uint32_t kResourceTypeNotFound = 1813;
inline constexpr uint32_t kResourceNameNotFound = 1814;
inline constexpr uint32_t kTimeout = 1460;
inline constexpr uint32_t kPrivilegeNotHeld = 1314;
inline constexpr uint32_t kNotAllAssigned = 1300;
// ERROR_REVISION_MISMATCH: a program older than the machine data it meets.
inline constexpr uint32_t kRevisionMismatch = 1306;
inline constexpr uint32_t kCancelled = 1223;
inline constexpr uint32_t kCantResolve = 1921;  // ERROR_CANT_RESOLVE_FILENAME: a link loop
inline constexpr uint32_t kElevationRequired = 740;
inline constexpr uint32_t kInternalError = 1359;
inline constexpr uint32_t kBadConfiguration = 1610;  // machine.json is missing or corrupt

// The one errno -> Win32 mapping of the layer. Unknown errno values map to kGenFailure.
uint32_t from_errno(int err);

// The system message of a Win32 error number, in English ("The system cannot find the file
// specified."), or "Unknown error <n>".
std::string message(uint32_t code);

// The calling thread's last error, as GetLastError and SetLastError keep it.
uint32_t last_error();
void set_last_error(uint32_t code);

}  // namespace platform::win32

namespace platform {

// An Error with the given code; the message is `context` followed by the system message.
Error make_error(uint32_t code, std::string_view context);
// An Error from errno, mapped through win32::from_errno.
Error error_from_errno(int err, std::string_view context);

}  // namespace platform
