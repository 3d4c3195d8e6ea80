// The MSIX part of the inventory: the current user's packages through the package manager, the
// descriptor rows of the tools looked for among them, and safe relative paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_tools/installed_tool_info.h"
#include "ai_tools/tool_catalog.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::inventory::msix {

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::inventory::msix";

// The relative path rebuilt with "\" between its normal components; nothing for an empty,
// absolute, drive- or root-prefixed path or one with a ".." component.
std::optional<std::string> relative_entry_path(std::string_view text);

// The tool's healthy current-user package with the highest version (installed or not), or the
// query error text ("activate PackageManager: {}", "enumerate current-user packages: {}",
// "read {} package version: {}", "read {} install location: {}").
common::Expected<InstalledToolInfo, std::string> query_msix_tool(AiToolId tool);

}  // namespace lumivane_lib::ai_tools::inventory::msix
