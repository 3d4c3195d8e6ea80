// Where the portable Codex lives and how the manifest's entry executable maps into it.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::portable {

inline constexpr std::string_view kRouteMarker = ".corvanta-portable";
inline constexpr std::string_view kManifestName = "AppxManifest.xml";

// %LOCALAPPDATA%\Programs\Codex, or "LOCALAPPDATA is not available".
common::Expected<std::string, std::string> install_root();

// The manifest's Application Executable as a relative Windows path: "/" becomes "\" and every
// component must be a plain name (no drive, root, "." or "..").
common::Expected<std::string, std::string> manifest_entry_relative_path(std::string_view executable);

// The file name of that relative path.
common::Expected<std::string, std::string> resolve_entry_executable(std::string_view executable);

// The process id and the nanoseconds since 1970 (precise system time), joined by a hyphen.
std::string make_token();

}  // namespace lumivane_lib::ai_tools::codex::portable
