// The installed-tool inventory: whether a tool is installed for the current user, and where.
// Codex as a portable copy or an MSIX package, Claude as an MSIX package or through its
// uninstall entry, OpenCode, Hermes and DsHarness through the user's uninstall entries. Reads
// only. Log target: lumivane_lib::ai_tools::inventory (and its uninstall and msix modules).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_tools/error.h"
#include "ai_tools/installed_tool_info.h"
#include "ai_tools/tool_catalog.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::inventory {

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::inventory";

// The tool's installation, or INSTALLED_INFO_QUERY_FAILED (kind 20, retryable) when the MSIX
// package query fails.
common::Expected<InstalledToolInfo, AiToolsError> query_installed(AiToolId tool);

// The portable Codex copy under %LOCALAPPDATA%\Programs\Codex, when it has the route marker and a
// launcher.
std::optional<InstalledToolInfo> query_portable_codex();

// root\relative when `relative` is a safe relative path naming a non-empty file that is neither
// a folder nor a link.
std::optional<std::string> resolve_relative_launcher(std::string_view root, std::string_view relative);

// A file's content as UTF-8 text; the platform's error text, or "stream did not contain valid
// UTF-8".
common::Expected<std::string, std::string> read_text_file(std::string_view path);

// Whether the path names an existing folder / an existing file (links followed).
bool is_existing_folder(std::string_view path);
bool is_existing_file(std::string_view path);

}  // namespace lumivane_lib::ai_tools::inventory
