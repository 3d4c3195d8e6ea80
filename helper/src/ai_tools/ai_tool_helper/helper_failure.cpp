#include "ai_tools/ai_tool_helper/helper_failure.h"

#include <fmt/format.h>

namespace lumivane_lib::ai_tools::ai_tool_helper {

HelperFailure failure_from_error(const AiToolsError& error) {
  uint32_t exit_code = kExitOtherFailure;
  if (error.code == codes::kExePackageInvalid || error.code == codes::kMsixPackageInvalid ||
      error.code == codes::kCodexPackageInvalid) {
    exit_code = kExitInvalidPackage;
  } else if (error.code == codes::kCodexPortableInstallFailed) {
    exit_code = kExitDeploymentFailed;
  }
  return HelperFailure{
      .message = fmt::format("code={} source={} message={}", error.code,
                             error.technical_detail.value_or("none"), error.user_message),
      .exit_code = exit_code};
}

uint32_t exit_code_of(const HelperFailure& failure) {
  if (failure.exit_code >= kExitFetchFailed && failure.exit_code <= kExitDeploymentFailed) {
    return failure.exit_code;
  }
  return kExitOtherFailure;
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
