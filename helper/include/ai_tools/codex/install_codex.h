// The Codex install workflow: manifest, capability probe and preflight, route decision, then
// either the MSIX route (provisioning for all users, registration checks, current-user add,
// health check) or the portable route, with the portable route as the fallback of every MSIX
// failure that leaves Codex unusable.
#pragma once

#include <string_view>

#include "ai_tools/codex/install_steps.h"

namespace lumivane_lib::ai_tools::codex {

// Success, or CODEX_PACKAGE_INVALID, CODEX_PROVISIONING_AMBIGUOUS or
// CODEX_PORTABLE_INSTALL_FAILED. Writes stage lines 2/0 and 3/0, 3/100 (the portable route
// writes 4/0 and 4/100).
common::Expected<void, AiToolsError> install_codex_with(std::string_view package_path,
                                                        const trace::CodexInstallTrace& trace,
                                                        CodexInstallSteps& steps);

}  // namespace lumivane_lib::ai_tools::codex
