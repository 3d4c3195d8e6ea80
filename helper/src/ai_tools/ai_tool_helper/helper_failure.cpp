/*
 * Turns the helper's error sources (AiToolsError, download waits and plain fetch messages) into
 * HelperFailure values carrying a message and a process exit code. exit_code_for maps an error
 * code to an exit code, and exit_code_of bounds any failure's exit code to the range from
 * kExitFetchFailed to kExitDeploymentFailed.
 */
#include "ai_tools/ai_tool_helper/helper_failure.h"

#include <fmt/format.h>

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

// 3 for the three invalid-package codes, 5 for the portable install, 4 for every other code.
uint32_t exit_code_for(const std::string& code) {
  if (code == codes::kExePackageInvalid || code == codes::kMsixPackageInvalid ||
      code == codes::kCodexPackageInvalid) {
    return kExitInvalidPackage;
  }
  if (code == codes::kCodexPortableInstallFailed) return kExitDeploymentFailed;
  return kExitOtherFailure;
}

}  // namespace

HelperFailure failure_from_error(const AiToolsError& error) {
  // The message has the form "code=<code> source=<detail> message=<user message>", with
  // source=none when there is no technical detail.
  return HelperFailure{
      .message = fmt::format("code={} source={} message={}", error.code,
                             error.technical_detail.value_or("none"), error.user_message),
      .exit_code = exit_code_for(error.code),
      .code = error.code};
}

HelperFailure brief_failure_from_error(const AiToolsError& error) {
  // Same code and exit code as failure_from_error, but the message is only the user text.
  return HelperFailure{
      .message = error.user_message, .exit_code = exit_code_for(error.code), .code = error.code};
}

HelperFailure fetch_failure(std::string message) {
  // No error code is set; the exit code is always the fetch-failure one.
  return HelperFailure{.message = std::move(message), .exit_code = kExitFetchFailed};
}

HelperFailure cache_failure(const AiToolsError& error) {
  // Any cache error exits as a fetch failure, whatever its code, which is still kept in the
  // failure.
  return HelperFailure{.message = "cache resolve: " + error.user_message,
                       .exit_code = kExitFetchFailed,
                       .code = error.code};
}

HelperFailure download_failure(const download::manager::DownloadWaitError& error) {
  const bool mismatch = error.kind == download::manager::DownloadWaitErrorKind::ChecksumMismatch;
  // Only a checksum mismatch gets its own exit code; every other wait error exits as a fetch
  // failure.
  return HelperFailure{.message = error.message,
                       .exit_code = mismatch ? kExitChecksumMismatch : kExitFetchFailed};
}

HelperFailure invalid_exe_package() {
  // The error is built to take its code and user message, giving "<code>: <user message>".
  const AiToolsError invalid =
      AiToolsError::make(codes::kExePackageInvalid, AiToolsErrorKind::ExePackageInvalid, false);
  return HelperFailure{.message = invalid.code + ": " + invalid.user_message,
                       .exit_code = kExitInvalidPackage,
                       .code = invalid.code};
}

uint32_t exit_code_of(const HelperFailure& failure) {
  // The range is inclusive; any exit code outside it becomes kExitOtherFailure.
  if (failure.exit_code >= kExitFetchFailed && failure.exit_code <= kExitDeploymentFailed) {
    return failure.exit_code;
  }
  return kExitOtherFailure;
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
