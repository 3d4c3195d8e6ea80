// HelperFailure and the helper's exit codes: the contract with the installer that started it.
// HelperFailure is the one failure of the workflow and of each of its steps; a step classifies
// its own failure where it happens, with the builders below, and the workflow only logs it and
// passes it on.
#pragma once

#include <cstdint>
#include <string>

#include "ai_tools/error.h"
#include "download/manager/manager.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {

inline constexpr uint32_t kExitSuccess = 0;             // installed, or already installed
inline constexpr uint32_t kExitFetchFailed = 1;         // configuration, cache or download
inline constexpr uint32_t kExitChecksumMismatch = 2;    // "3102 SHA256_MISMATCH"
inline constexpr uint32_t kExitInvalidPackage = 3;
inline constexpr uint32_t kExitOtherFailure = 4;        // also a bad command line
inline constexpr uint32_t kExitDeploymentFailed = 5;    // portable Codex or Claude runtime copy

// A failure: the message the log shows, the process exit code it ends the run with, and the
// code text of the AiToolsError it came from (empty when it came from none).
struct HelperFailure {
  std::string message;
  uint32_t exit_code = kExitOtherFailure;
  std::string code = {};

  friend bool operator==(const HelperFailure&, const HelperFailure&) = default;
};

// "code={} source={} message={}" (source "none" without a technical detail); exit code 3 for
// the three invalid-package codes, 5 for CODEX_PORTABLE_INSTALL_FAILED, 4 for every other code.
HelperFailure failure_from_error(const AiToolsError& error);

// The error's code text and user message alone, exit code as failure_from_error: for the
// installed check, whose failure the workflow only logs.
HelperFailure brief_failure_from_error(const AiToolsError& error);

// A configuration, cache or stale-package failure: the message with exit code 1.
HelperFailure fetch_failure(std::string message);

// "cache resolve: {}" with the cache error's user message, exit code 1.
HelperFailure cache_failure(const AiToolsError& error);

// The download engine's failure with its message: exit code 2 for a digest mismatch, else 1.
HelperFailure download_failure(const download::manager::DownloadWaitError& error);

// The exe route's own check: "EXE_PACKAGE_INVALID: " and the user message of kind 12, exit
// code 3.
HelperFailure invalid_exe_package();

// The exit code a failure ends the process with: its own when it is one of 1 to 5, else 4, so
// that no failure can end with 0 and the installer never sees an undefined code.
uint32_t exit_code_of(const HelperFailure& failure);

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
