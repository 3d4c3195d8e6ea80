/*
 * Tests parse_config_response, which reads a reply into a ConfigResponse whose list holds items
 * with an optional tool_id, package and relativeModule. It accepts camelCase aliases, ignores
 * unknown members, treats a missing or null data or list as empty, and reports wrong types,
 * repeated members and JSON syntax errors with fixed texts. The cases pin which of several faults
 * is reported, and how an ItemFilter keeps only the first accepted item while still checking every
 * item.
 */
#include "ai_tools/config/config_reply.h"

#include <gtest/gtest.h>

namespace lumivane_lib::ai_tools::config {
namespace {

TEST(ConfigReply, ReadsItemsInOrderWithAliasesAndIgnoresUnknownMembers) {
  // The unknown members code, extra and weight are skipped, and downloadUrl and fileName are read
  // as download_url and file_name.
  auto reply = parse_config_response(R"({"code": 0, "data": {"extra": [1], "list": [
      {"tool_id": "codex", "weight": 3},
      {"tool_id": "Codex", "package": {"downloadUrl": "https://x/c.msix", "sha256": "AB",
                                       "fileName": "c.msix", "version": "26.1"}},
      {"package": {"download_url": "u", "sha256": "s"}},
      {"tool_id": "claude", "relativeModule": {"tool_id": "git windows", "package": {}}}]}})");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->list.size(), 4u);
  EXPECT_EQ(reply->list[0].tool_id, std::optional<std::string>("codex"));
  // An item with no package keeps the package empty rather than failing the parse.
  EXPECT_FALSE(reply->list[0].package);
  ASSERT_TRUE(reply->list[1].package);
  EXPECT_EQ(reply->list[1].package->download_url, "https://x/c.msix");
  EXPECT_EQ(reply->list[1].package->sha256, "AB");
  EXPECT_EQ(reply->list[1].package->file_name, "c.msix");
  EXPECT_EQ(reply->list[1].package->version, "26.1");
  EXPECT_FALSE(reply->list[2].tool_id);
  ASSERT_TRUE(reply->list[3].relative_module);
  EXPECT_EQ(reply->list[3].relative_module->tool_id, "git windows");
  ASSERT_TRUE(reply->list[3].relative_module->package);
  // An empty package object parses, and its missing fields come back as empty strings.
  EXPECT_EQ(reply->list[3].relative_module->package->download_url, "");
}

TEST(ConfigReply, MissingDataOrListIsAnEmptyList) {
  for (const char* body : {"{}", R"({"data": {}})", R"({"data": null})", R"({"data": {"list": null}})"}) {
    auto reply = parse_config_response(body);
    ASSERT_TRUE(reply) << body << ": " << reply.error();
    EXPECT_TRUE(reply->list.empty()) << body;
  }
}

TEST(ConfigReply, ErrorsNameWhatWasExpected) {
  // Each message names the JSON type found, with its value for scalars, and the struct or string
  // that was expected there.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "invalid type: sequence, expected struct ConfigResponse"},
      {R"({"data": 5})", "invalid type: integer `5`, expected struct ConfigData"},
      {R"({"data": {"list": [7]}})", "invalid type: integer `7`, expected struct ConfigItem"},
      {R"({"data": {"list": [{"relativeModule": "git"}]}})",
       "invalid type: string \"git\", expected struct ConfigRelativeModule"},
      {R"({"data": {"list": [{"package": []}]}})",
       "invalid type: sequence, expected struct InstallPackage"},
      {R"({"data": {"list": [{"tool_id": true}]}})", "invalid type: boolean `true`, expected a string"},
      {R"({"data": {"list": {}}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [body, message] : cases) {
    auto reply = parse_config_response(body);
    ASSERT_FALSE(reply) << body;
    EXPECT_EQ(reply.error(), message) << body;
  }
}

TEST(ConfigReply, AMemberGivenTwiceFailsTheParse) {
  // An alias and its canonical name count as one member, and the error names the canonical one.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data": {"list": [{"package": {"sha256": "a", "sha256": "b"}}]}})",
       "duplicate field `sha256`"},
      {R"({"data": {"list": [{"package": {"download_url": "a", "downloadUrl": "b"}}]}})",
       "duplicate field `download_url`"},
      {R"({"data": {}, "data": {}})", "duplicate field `data`"},
  };
  for (const auto& [body, message] : cases) {
    auto reply = parse_config_response(body);
    ASSERT_FALSE(reply) << body;
    EXPECT_EQ(reply.error(), message) << body;
  }
  // The same name in two different objects is no duplicate.
  EXPECT_TRUE(parse_config_response(
      R"({"data": {"list": [{"tool_id": "a"}, {"tool_id": "b", "package": {"version": "1"}}]}})"));
}

// Which error a reply with several faults reports: a syntax error or a repeated member wherever it
// stands, else the first wrong shape, with an item's members checked in a fixed order (tool_id,
// package, relativeModule; in a package the URL, sha256, the file name, version) whatever their
// order in the text.
TEST(ConfigReply, TheFirstErrorIsTheSameWhateverTheMemberOrder) {
  // In the first row the package is wrong too, but tool_id is checked first, so 7 is reported. The
  // ninth row shows items are checked in order, the eleventh that a repeated member in a later
  // item beats an earlier wrong type, and the nullptr rows that members outside data or unknown to
  // an item are not type-checked.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data": {"list": [{"package": 5, "tool_id": 7}]}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"data": {"list": [{"relativeModule": 1, "package": {"sha256": 3}}]}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"data": {"list": [{"package": {"version": 1, "fileName": 2, "sha256": [3]}}]}})",
       "invalid type: sequence, expected a string"},
      {R"({"data": {"list": [{"package": {"file_name": {}, "fileName": 0, "downloadUrl": 1.5}}]}})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"data": {"list": [{"package": {"file_name": {}, "fileName": "x"}}]}})",
       "duplicate field `file_name`"},
      {R"({"data": {"list": [{"package": {"downloadUrl": null, "download_url": null}}]}})",
       "duplicate field `download_url`"},
      {R"({"data": {"list": [{"relativeModule": {"package": false, "tool_id": -4}}]}})",
       "invalid type: integer `-4`, expected a string"},
      {R"({"data": {"list": [{"relativeModule": {"package": {"sha256": 1}}, "tool_id": "x"}]}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"data": {"list": [{"tool_id": "a"}, null, {"tool_id": 1}]}})",
       "invalid type: null, expected struct ConfigItem"},
      {R"({"data": {"list": [{"tool_id": "a\"b"}, {"relativeModule": "a\"b"}]}})",
       "invalid type: string \"a\\\"b\", expected struct ConfigRelativeModule"},
      {R"({"data": {"list": [{"tool_id": 1}, {"x": 1, "x": 2}]}})", "duplicate field `x`"},
      {R"({"data": {"list": [{"tool_id": 1}]}, "data": 2})", "duplicate field `data`"},
      {R"({"other": {"tool_id": 5, "list": 3}, "data": {"list": [{"ignored": {"package": 1}}]}})",
       nullptr},
      {R"({"data": {"list": [{"tool_id": "a", "package": null, "relativeModule": null}]}})",
       nullptr},
  };
  // A null message marks a body that must parse.
  for (const auto& [body, message] : cases) {
    auto reply = parse_config_response(body);
    if (!message) {
      EXPECT_TRUE(reply) << body << ": " << reply.error();
      continue;
    }
    ASSERT_FALSE(reply) << body;
    EXPECT_EQ(reply.error(), message) << body;
  }
  // A syntax error in a later item outranks the earlier wrong type.
  auto syntax = parse_config_response(R"({"data": {"list": [{"tool_id": 1}, {]}})");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().find("parse error"), std::string::npos) << syntax.error();
}

// With a filter only the first item it accepts is kept, as the item choice takes the first match;
// the items after it are still checked.
TEST(ConfigReply, WithAFilterOnlyTheFirstWantedItemIsKept) {
  const ItemFilter codex = [](std::string_view tool_id) { return tool_id == "codex"; };
  // Items with no tool_id or one the filter rejects are dropped, and so is the second codex item
  // after the first accepted one.
  auto reply = parse_config_response(R"({"data": {"list": [
      {"tool_id": "claude", "package": {"sha256": "1"}}, {"package": {"sha256": "2"}},
      {"tool_id": "codex", "package": {"sha256": "3"}}, {"tool_id": "codex"}]}})", codex);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->list.size(), 1u);
  EXPECT_EQ(reply->list[0].tool_id, std::optional<std::string>("codex"));
  ASSERT_TRUE(reply->list[0].package);
  EXPECT_EQ(reply->list[0].package->sha256, "3");

  // When the filter accepts nothing, the result is an empty list, not an error.
  EXPECT_TRUE(parse_config_response(R"({"data": {"list": [{"tool_id": "claude"}]}})", codex)
                  ->list.empty());
  // An item after the kept one is still type-checked and fails the parse.
  auto later = parse_config_response(
      R"({"data": {"list": [{"tool_id": "codex"}, {"tool_id": "x", "package": 1}]}})", codex);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "invalid type: integer `1`, expected struct InstallPackage");
}

TEST(ConfigReply, SyntaxErrorsComeFromTheJsonReader) {
  // A truncated body fails in the JSON reader itself, and its message contains "parse error".
  auto reply = parse_config_response("{\"data\": ");
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("parse error"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::config
