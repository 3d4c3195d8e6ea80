// The uninstall-entry part of the inventory: the current user's entries under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall for OpenCode, Hermes, DsHarness and
// the Claude fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tools/installed_tool_info.h"
#include "platform/registry.h"

namespace lumivane_lib::ai_tools::inventory::uninstall {

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::inventory::uninstall";
inline constexpr std::string_view kUninstallPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The version text split at "."; a part that is not an unsigned 64-bit decimal (optional "+")
// counts as 0. Compared as lists, a longer list with an equal prefix is greater.
std::vector<uint64_t> parse_version_parts(std::optional<std::string_view> text);

// A trimmed, non-empty text value (REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ as stored).
std::optional<std::string> read_text(const platform::registry::KeyPath& key, std::string_view name);

// The entry's install folder: InstallLocation when absolute and an existing folder, else the
// folder of the UninstallString's command.
std::optional<std::string> resolve_uninstall_entry(const platform::registry::KeyPath& subkey);

InstalledToolInfo detect_opencode();
InstalledToolInfo detect_hermes();
InstalledToolInfo detect_ds_harness();
// The Claude fallback through the "AnthropicClaude" entry.
InstalledToolInfo detect_claude();

}  // namespace lumivane_lib::ai_tools::inventory::uninstall
