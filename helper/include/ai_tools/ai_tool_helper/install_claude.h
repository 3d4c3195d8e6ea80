// The Claude route: unpack Claude.zip into a task folder, make sure Git is there or will be
// installed, run the elevated step, probe the current user's registration, copy the Claude Code
// runtime into the profile and report a needed restart.
#pragma once

#include <string_view>
#include <vector>

#include "ai_tools/ai_tool_helper/helper_failure.h"
#include "ai_tools/package_types.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {

common::Expected<void, HelperFailure> install_claude(
    std::string_view package_path, const std::vector<DependencyPackage>& dependencies);

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
