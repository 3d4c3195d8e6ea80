// The tools the helper knows: HelperToolKind (what the command line may ask for), AiToolId (the
// wider enumeration of the inventory and the log lines) and the constant catalogue rows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivane_lib::ai_tools {

enum class HelperToolKind : uint8_t { Codex = 0, Claude = 1, OpenCode = 2, Hermes = 3, DsHarness = 4 };
inline constexpr size_t kHelperToolKindCount = 5;

enum class AiToolId : uint8_t {
  ChatGptCodex = 0,
  Claude = 1,
  Gemini = 2,
  OpenCode = 3,
  OpenClaw = 4,
  Hermes = 5,
  DsHarness = 6,
  Pi = 7,
  WorkBuddy = 8,
  QwenWork = 9,
  DoubaoWork = 10,
};
inline constexpr size_t kAiToolIdCount = 11;

// One catalogue row per HelperToolKind.
struct ToolRow {
  HelperToolKind kind;
  AiToolId tool;
  // The name the configuration server lists the tool under (matched without ASCII case).
  std::string_view display_name;
  std::string_view default_package_file_name;
};

inline constexpr std::array<ToolRow, kHelperToolKindCount> kToolRows = {{
    {HelperToolKind::Codex, AiToolId::ChatGptCodex, "codex", "Codex.msix"},
    {HelperToolKind::Claude, AiToolId::Claude, "claude", "Claude.zip"},
    {HelperToolKind::OpenCode, AiToolId::OpenCode, "opencode", "OpenCode.exe"},
    {HelperToolKind::Hermes, AiToolId::Hermes, "hermes", "Hermes.exe"},
    {HelperToolKind::DsHarness, AiToolId::DsHarness, "DeepSeek Harness", "DeepSeek Harness.exe"},
}};

const ToolRow& tool_row(HelperToolKind kind);
AiToolId ai_tool_id(HelperToolKind kind);
std::string_view display_name(HelperToolKind kind);
std::string_view default_package_file_name(HelperToolKind kind);

// The variant name ("ChatGptCodex", "OpenCode", ...), the printed form in log lines.
std::string_view to_string(AiToolId tool);
// The configuration id, which is also the tool's folder in the package cache; tools 7 to 10
// have none.
std::optional<std::string_view> cache_folder_name(AiToolId tool);

// The command line's tool names: "codex", "chatgpt_codex", "claude", "opencode", "hermes",
// "ds_harness" and "dsh", matched exactly (the caller trims and lower-cases).
std::optional<HelperToolKind> helper_tool_kind_from_name(std::string_view name);

// Whether a configuration item's tool_id names the tool: ASCII case-insensitive, equal length.
bool matches_display_name(HelperToolKind kind, std::string_view tool_id);

}  // namespace lumivane_lib::ai_tools
