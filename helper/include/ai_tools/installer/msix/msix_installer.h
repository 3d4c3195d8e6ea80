// The MSIX package installer: checks the downloaded Codex package and its manifest once more,
// registers it for the current user through the package manager's AddPackageAsync, follows the
// deployment's progress (stage 3 lines in 5-point steps), judges its result and confirms the
// registration. Log target: lumivane_lib::ai_tools::installer::msix.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai_tools/error.h"
#include "common/expected.h"
#include "platform/result.h"

struct zip;

namespace lumivane_lib::ai_tools::installer::msix {

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::installer::msix";
inline constexpr std::string_view kExpectedIdentity = "OpenAI.Codex";
inline constexpr uint64_t kManifestLimit = 4194304;  // bytes
inline constexpr uint32_t kDeploymentOptions = 1;    // ForceApplicationShutdown
inline constexpr uint32_t kProgressStep = 5;         // percentage points
inline constexpr uint32_t kProgressStage = 3;

// Called with the stage (3) and a percentage, from the deployment's thread.
using ProgressSink = std::function<void(uint32_t stage, uint32_t percentage)>;

// Success, or MSIX_PACKAGE_INVALID / MSIX_INSTALLER_UNAVAILABLE / MSIX_INSTALLER_FAILED /
// MSIX_INSTALL_VERIFICATION_FAILED with the source code ("HRESULT_0x...", "OS_ERROR_n") as the
// technical detail. Blocks until the deployment completes (no time limit).
common::Expected<void, AiToolsError> install_msix_package(std::string_view operation_id,
                                                          std::string_view package_path,
                                                          const ProgressSink& progress_sink = {});

// The index of the entry named exactly "AppxManifest.xml" at the archive's root, compared with
// letter case; nothing when there is none.
std::optional<uint64_t> open_manifest_entry(zip* archive);

// A failed platform step's error: the source "HRESULT_0x{:08X}" of the error's code and the detail
// "phase={step} hresult=0x{:08X} message={}".
struct StepFailure {
  AiToolsError error;
  std::string detail;
};
StepFailure step_error(std::string_view step, std::string_view code, AiToolsErrorKind kind,
                       bool retryable, const platform::Error& platform_error);

// Whether a failed deployment's extended error may succeed on another try: all but the package,
// dependency, prerequisite and processor-architecture errors.
bool deployment_error_is_retryable(uint32_t hresult);

}  // namespace lumivane_lib::ai_tools::installer::msix
