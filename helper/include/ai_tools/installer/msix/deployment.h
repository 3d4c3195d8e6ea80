// The deployment steps of the installer: COM, the package URI, the package manager, the add with
// its progress handler, the wait for completion and the judgement of the deployment result.
#pragma once

#include <string_view>

#include "ai_tools/installer/msix/install_trace.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::installer::msix {

common::Expected<void, StepFailure> deploy(const MsixInstallTrace& trace,
                                           std::string_view canonical_path,
                                           const ProgressSink& progress_sink);

// The progress rule: reports below last + 5 (saturating) are dropped, except 100. Returns true
// and stores the percentage when it is to be reported.
bool take_progress(uint32_t* last, uint32_t percentage);

}  // namespace lumivane_lib::ai_tools::installer::msix
