/*
 * Maps between the helper's tool kinds, the wider tool ids and their text forms using fixed
 * tables. A HelperToolKind indexes the kToolRows catalogue to get its tool id, display name and
 * default package file name. An AiToolId indexes the name and cache-folder tables, and
 * command-line names are found by exact match in a short list. Display-name matching ignores ASCII
 * case.
 */
#include "ai_tools/tool_catalog.h"

#include "platform/paths.h"

namespace lumivane_lib::ai_tools {
namespace {

constexpr std::array<std::string_view, kAiToolIdCount> kToolNames = {
    "ChatGptCodex", "Claude", "Gemini", "OpenCode", "OpenClaw", "Hermes",
    "DsHarness",    "Pi",     "WorkBuddy", "QwenWork", "DoubaoWork"};

// Has only seven entries, so tool ids from the eighth on have no cache folder and
// cache_folder_name returns nullopt for them.
constexpr std::array<std::string_view, 7> kCacheFolders = {
    "chatgpt_codex", "claude", "gemini", "opencode", "openclaw", "hermes", "ds_harness"};

struct CommandLineName {
  std::string_view name;
  HelperToolKind kind;
};
// Several spellings can map to one kind, e.g. both codex and chatgpt_codex give Codex; matching is
// exact, so callers lower-case the name first.
constexpr std::array<CommandLineName, 7> kCommandLineNames = {{
    {"codex", HelperToolKind::Codex},
    {"chatgpt_codex", HelperToolKind::Codex},
    {"claude", HelperToolKind::Claude},
    {"opencode", HelperToolKind::OpenCode},
    {"hermes", HelperToolKind::Hermes},
    {"ds_harness", HelperToolKind::DsHarness},
    {"dsh", HelperToolKind::DsHarness},
}};

// tool_row indexes kToolRows by the numeric kind, so the row order must follow the enum; only the
// first and fifth rows are checked here.
static_assert(kToolRows[0].kind == HelperToolKind::Codex &&
              kToolRows[4].kind == HelperToolKind::DsHarness,
              "the catalogue rows are indexed by HelperToolKind");

}  // namespace

// at() throws std::out_of_range for a kind value past the end of the table rather than reading
// beyond it.
const ToolRow& tool_row(HelperToolKind kind) { return kToolRows.at(static_cast<size_t>(kind)); }
AiToolId ai_tool_id(HelperToolKind kind) { return tool_row(kind).tool; }
std::string_view display_name(HelperToolKind kind) { return tool_row(kind).display_name; }
std::string_view default_package_file_name(HelperToolKind kind) {
  return tool_row(kind).default_package_file_name;
}

std::string_view to_string(AiToolId tool) { return kToolNames.at(static_cast<size_t>(tool)); }

std::optional<std::string_view> cache_folder_name(AiToolId tool) {
  const auto index = static_cast<size_t>(tool);
  if (index >= kCacheFolders.size()) return std::nullopt;
  return kCacheFolders[index];
}

std::optional<HelperToolKind> helper_tool_kind_from_name(std::string_view name) {
  for (const CommandLineName& entry : kCommandLineNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

bool matches_display_name(HelperToolKind kind, std::string_view tool_id) {
  const std::string_view name = display_name(kind);
  // Comparing lengths first skips the two lowercase copies when the sizes differ; e.g. "CLAUDE"
  // would match a display name spelled "Claude".
  return tool_id.size() == name.size() &&
         platform::path::ascii_lower(tool_id) == platform::path::ascii_lower(name);
}

}  // namespace lumivane_lib::ai_tools
