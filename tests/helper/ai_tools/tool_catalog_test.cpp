/*
 * Pins the tool catalogue's tables. For each HelperToolKind it checks the AiToolId, display name,
 * default package file and cache folder. It checks the to_string name of every AiToolId in numeric
 * order, with cache folders for the first seven only. It also checks case-insensitive exact
 * matching of display names and the command-line names helper_tool_kind_from_name accepts.
 */
#include "ai_tools/tool_catalog.h"

#include <gtest/gtest.h>

namespace lumivane_lib::ai_tools {
namespace {

TEST(ToolCatalogue, RowsByHelperToolKind) {
  struct Case {
    HelperToolKind kind;
    AiToolId tool;
    const char* display;
    const char* default_file;
    const char* cache_folder;
  };
  const Case cases[] = {
      {HelperToolKind::Codex, AiToolId::ChatGptCodex, "codex", "Codex.msix", "chatgpt_codex"},
      {HelperToolKind::Claude, AiToolId::Claude, "claude", "Claude.zip", "claude"},
      {HelperToolKind::OpenCode, AiToolId::OpenCode, "opencode", "OpenCode.exe", "opencode"},
      {HelperToolKind::Hermes, AiToolId::Hermes, "hermes", "Hermes.exe", "hermes"},
      {HelperToolKind::DsHarness, AiToolId::DsHarness, "DeepSeek Harness", "DeepSeek Harness.exe",
       "ds_harness"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ai_tool_id(c.kind), c.tool);
    EXPECT_EQ(display_name(c.kind), c.display);
    EXPECT_EQ(default_package_file_name(c.kind), c.default_file);
    // The cache folder is looked up by the kind's AiToolId, not by the kind itself.
    EXPECT_EQ(cache_folder_name(c.tool), std::optional<std::string_view>(c.cache_folder));
  }
}

TEST(ToolCatalogue, AiToolIdNamesAndCacheFolders) {
  // names and folders follow the enum's numeric order, so an id's index is its static_cast value.
  // names must hold kAiToolIdCount entries.
  const char* names[] = {"ChatGptCodex", "Claude",    "Gemini",   "OpenCode",
                         "OpenClaw",     "Hermes",    "DsHarness", "Pi",
                         "WorkBuddy",    "QwenWork",  "DoubaoWork"};
  const char* folders[] = {"chatgpt_codex", "claude", "gemini", "opencode",
                           "openclaw",      "hermes", "ds_harness"};
  for (size_t i = 0; i < kAiToolIdCount; ++i) {
    const auto tool = static_cast<AiToolId>(i);
    EXPECT_EQ(to_string(tool), names[i]);
    // Ids from index 7 (Pi onward) have no cache folder and return nullopt.
    if (i < 7) {
      EXPECT_EQ(cache_folder_name(tool), std::optional<std::string_view>(folders[i]));
    } else {
      EXPECT_EQ(cache_folder_name(tool), std::nullopt) << names[i];
    }
  }
}

TEST(ToolCatalogue, ConfigurationToolIdMatching) {
  // Matching ignores case but does not trim: "codex " fails. A cache folder name such as
  // "chatgpt_codex" is not a display name.
  EXPECT_TRUE(matches_display_name(HelperToolKind::Codex, "CODEX"));
  EXPECT_FALSE(matches_display_name(HelperToolKind::Codex, "chatgpt_codex"));
  EXPECT_FALSE(matches_display_name(HelperToolKind::Codex, "codex "));
  EXPECT_TRUE(matches_display_name(HelperToolKind::DsHarness, "deepseek harness"));
  EXPECT_FALSE(matches_display_name(HelperToolKind::DsHarness, "ds_harness"));
}

TEST(ToolCatalogue, CommandLineNames) {
  // Command-line names are case-sensitive lower-case aliases: the display name, the cache folder
  // name or a short form such as "dsh".
  EXPECT_EQ(helper_tool_kind_from_name("codex"), HelperToolKind::Codex);
  EXPECT_EQ(helper_tool_kind_from_name("chatgpt_codex"), HelperToolKind::Codex);
  EXPECT_EQ(helper_tool_kind_from_name("dsh"), HelperToolKind::DsHarness);
  EXPECT_EQ(helper_tool_kind_from_name("Codex"), std::nullopt);  // callers lower-case first
  EXPECT_EQ(helper_tool_kind_from_name("gemini"), std::nullopt);
  // A display name with a space is not an alias, and "gemini" has an AiToolId but no helper kind,
  // so both give nullopt.
  EXPECT_EQ(helper_tool_kind_from_name("deepseek harness"), std::nullopt);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools
