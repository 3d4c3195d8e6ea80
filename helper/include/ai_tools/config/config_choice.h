// Choosing the tool's entry in the configuration reply and, for Claude, its Git dependency.
#pragma once

#include <string>

#include "ai_tools/config/config_reply.h"
#include "ai_tools/package_types.h"
#include "ai_tools/tool_catalog.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::config {

inline constexpr std::string_view kGitToolId = "git windows";
inline constexpr std::string_view kGitDependencyName = "git";

// The first item whose tool_id is the tool's display name (ASCII case-insensitive); it must
// have a package with a download URL and a SHA-256, else "configdata has no {} package entry".
// Logs the received package; for Claude adds the Git dependency of an acceptable relativeModule.
common::Expected<ConfiguredPackage, std::string> choose_item(const ConfigResponse& response,
                                                             HelperToolKind kind);

}  // namespace lumivane_lib::ai_tools::config
