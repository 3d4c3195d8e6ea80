#include "ai_tools/config/config_reply.h"

#include <gtest/gtest.h>

namespace lumivane_lib::ai_tools::config {
namespace {

TEST(ConfigReply, ReadsItemsInOrderWithAliasesAndIgnoresUnknownMembers) {
  auto reply = parse_config_response(R"({"code": 0, "data": {"extra": [1], "list": [
      {"tool_id": "codex", "weight": 3},
      {"tool_id": "Codex", "package": {"downloadUrl": "https://x/c.msix", "sha256": "AB",
                                       "fileName": "c.msix", "version": "26.1"}},
      {"package": {"download_url": "u", "sha256": "s"}},
      {"tool_id": "claude", "relativeModule": {"tool_id": "git windows", "package": {}}}]}})");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->list.size(), 4u);
  EXPECT_EQ(reply->list[0].tool_id, std::optional<std::string>("codex"));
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

TEST(ConfigReply, SyntaxErrorsComeFromTheJsonReader) {
  auto reply = parse_config_response("{\"data\": ");
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("parse error"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::config
