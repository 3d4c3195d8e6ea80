// Where a tool's package lives in the cache: <cache>\ai_tools\<cache folder of the tool>\<name>.
// The name is only ever one path component, so a configured file name can never place the
// package outside the tool's folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_tools/tool_catalog.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {

inline constexpr std::string_view kToolsFolderName = "ai_tools";

// The last component of a path text, with '\' and '/' both separators and a drive, UNC or
// device prefix not counted as a component; nothing when there is no component, or when the
// last one is "." or "..".
std::optional<std::string> last_path_component(std::string_view path);

// The configured file name's last component, or the tool's default package file name.
std::string package_file_name(std::string_view configured_file_name, HelperToolKind kind);

// <cache>\ai_tools\<cache folder of the tool>
std::string tool_cache_folder(std::string_view cache_directory, AiToolId tool);

// The expected digest: the configured SHA-256 without surrounding white space, ASCII lower case.
std::string expected_digest(std::string_view configured_sha256);

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
