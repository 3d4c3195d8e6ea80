// HelperFailure and the helper's exit codes: the contract with the installer that started it.
#pragma once

#include <cstdint>
#include <string>

#include "ai_tools/error.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {

inline constexpr uint32_t kExitSuccess = 0;             // installed, or already installed
inline constexpr uint32_t kExitFetchFailed = 1;         // configuration, cache or download
inline constexpr uint32_t kExitChecksumMismatch = 2;    // "3102 SHA256_MISMATCH"
inline constexpr uint32_t kExitInvalidPackage = 3;
inline constexpr uint32_t kExitOtherFailure = 4;        // also a bad command line
inline constexpr uint32_t kExitDeploymentFailed = 5;    // portable Codex or Claude runtime copy

// The workflow's failure: a message for the log and the process exit code.
struct HelperFailure {
  std::string message;
  uint32_t exit_code = kExitOtherFailure;

  friend bool operator==(const HelperFailure&, const HelperFailure&) = default;
};

// "code={} source={} message={}" (source "none" without a technical detail); exit code 3 for
// the three invalid-package codes, 5 for CODEX_PORTABLE_INSTALL_FAILED, 4 for every other code.
HelperFailure failure_from_error(const AiToolsError& error);

// The exit code a failure ends the process with: its own when it is one of 1 to 5, else 4, so
// that no failure can end with 0 and the installer never sees an undefined code.
uint32_t exit_code_of(const HelperFailure& failure);

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
