// HRESULTs, the failure values of COM and the Windows Runtime (CoInitializeEx, RoActivateInstance,
// the package manager). A Win32 error number n becomes 0x8007xxxx (HRESULT_FROM_WIN32); the
// facilities that speak HRESULTs put them into Error::code unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::hresult {

inline constexpr uint32_t kOk = 0x00000000;                   // S_OK
inline constexpr uint32_t kFalse = 0x00000001;                // S_FALSE
inline constexpr uint32_t kNotImplemented = 0x80004001;       // E_NOTIMPL
inline constexpr uint32_t kPointer = 0x80004003;              // E_POINTER
inline constexpr uint32_t kAbort = 0x80004004;                // E_ABORT
inline constexpr uint32_t kFail = 0x80004005;                 // E_FAIL
inline constexpr uint32_t kUnexpected = 0x8000FFFF;           // E_UNEXPECTED
inline constexpr uint32_t kIllegalMethodCall = 0x8000000E;    // E_ILLEGAL_METHOD_CALL
inline constexpr uint32_t kIllegalDelegateAssignment = 0x80000018;
inline constexpr uint32_t kAccessDenied = 0x80070005;         // E_ACCESSDENIED
inline constexpr uint32_t kInvalidArg = 0x80070057;           // E_INVALIDARG
inline constexpr uint32_t kClassNotRegistered = 0x80040154;   // REGDB_E_CLASSNOTREG
inline constexpr uint32_t kNotInitialized = 0x800401F0;       // CO_E_NOTINITIALIZED
inline constexpr uint32_t kChangedMode = 0x80010106;          // RPC_E_CHANGED_MODE
inline constexpr uint32_t kCanceled = 0x800704C7;             // HRESULT_FROM_WIN32(ERROR_CANCELLED)

// HRESULT_FROM_WIN32: 0 stays 0, any other number n below 0x10000 becomes 0x80070000 | n; a value
// that is already an HRESULT is returned unchanged.
constexpr uint32_t from_win32(uint32_t code) {
  if (code == 0 || code > 0xFFFF) return code;
  return 0x80070000u | code;
}
// FAILED(hr): the severity bit is set.
constexpr bool failed(uint32_t hr) { return (hr & 0x80000000u) != 0; }
// The HRESULT as the signed 32-bit number Windows gives it.
constexpr int32_t as_signed(uint32_t hr) { return static_cast<int32_t>(hr); }

// The system message of an HRESULT in English; Win32-facility codes give the Win32 message.
std::string message(uint32_t hr);
// An Error whose code is the HRESULT; the message is `context` followed by the system message.
Error make_error(uint32_t hr, std::string_view context);
// Reads an HRESULT from a setting: a number (a Win32 error number below 0x10000 is turned into
// its HRESULT) or a text such as "0x80073CF3" or "15603". Nothing for other values.
bool parse(std::string_view text, uint32_t* hr);

}  // namespace platform::hresult
