/*
 * Tests choose_item, which picks the configuration item for a helper tool out of a parsed reply.
 * reply parses a literal body and fails the test on a parse error, and claude_with builds one
 * Claude item around a given relativeModule text. The cases cover first-match selection on tool
 * ids regardless of case, Claude-only extraction of a git dependency from relativeModule with the
 * log line each outcome writes, and the neutralising of control characters in server text before
 * it is logged.
 */
#include "ai_tools/config/config_choice.h"

#include <gtest/gtest.h>

#include <sstream>

#include "helper/log_capture.h"

namespace lumivane_lib::ai_tools::config {
namespace {

// After a parse failure this returns an empty ConfigResponse so the caller can still run; the
// EXPECT has already marked the test failed.
ConfigResponse reply(const std::string& body) {
  auto parsed = parse_config_response(body);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : ConfigResponse{};
}

// module is spliced in as raw JSON text, so "null" gives a null relativeModule and an object
// literal gives a nested module.
std::string claude_with(const std::string& module) {
  return R"({"data": {"list": [{"tool_id": "Claude", "package": {"download_url": "https://p/c.zip",
      "sha256": "cd", "file_name": "Claude.zip"}, "relativeModule": )" + module + "}]}}";
}

TEST(ConfigChoice, FirstMatchingItemWinsAndAnEmptyFileNameIsAllowed) {
  knt::test::LogCapture log("off");
  auto chosen = choose_item(reply(R"({"data": {"list": [{"package": {"download_url": "x",
      "sha256": "y"}}, {"tool_id": "deepseek harness", "package": {"download_url": "https://a",
      "sha256": "AA"}}, {"tool_id": "DeepSeek Harness", "package": {"download_url": "https://b",
      "sha256": "BB"}}]}})"), HelperToolKind::DsHarness);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->package.download_url, "https://a");
  EXPECT_EQ(chosen->package.file_name, "");
  EXPECT_TRUE(chosen->dependencies.empty());

  // A tool id that merely contains the name, such as opencode2, does not match, and the failure
  // names the tool.
  auto missing = choose_item(reply(R"({"data": {"list": [{"tool_id": "opencode2",
      "package": {"download_url": "https://a", "sha256": "AA"}}]}})"), HelperToolKind::OpenCode);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "configdata has no opencode package entry");
}

TEST(ConfigChoice, ClaudeTakesTheGitDependencyOfAnAcceptableModule) {
  struct Case {
    std::string module;
    bool accepted;
    const char* log_line;
  };
  // A module is taken only when its tool_id is git windows once trimmed and folded to lower case,
  // and when its package has a URL that is not blank. Every other outcome logs its reason, and the
  // accepted line keeps the untrimmed tool_id.
  const Case cases[] = {
      {"null", false, "corvanta_helper config_relative_module present=false"},
      {R"({"tool_id": "  Git Windows ", "package": {"download_url": "https://g/git.exe",
          "sha256": "EF", "file_name": "Git.exe"}})",
       true,
       "corvanta_helper config_git_dependency source=relative_module tool_id=  Git Windows  "
       "file_name=Git.exe"},
      {R"({"tool_id": "git", "package": {"download_url": "u", "sha256": "s"}})", false,
       "corvanta_helper config_relative_module ignored=true reason=unsupported_tool tool_id=git"},
      {R"({"tool_id": "git windows"})", false,
       "corvanta_helper config_relative_module ignored=true reason=missing_package "
       "tool_id=git windows"},
      {R"({"tool_id": "git windows", "package": {"download_url": " ", "sha256": "s",
          "file_name": "g.exe"}})",
       false,
       "corvanta_helper config_relative_module ignored=true reason=incomplete_package "
       "tool_id=git windows file_name=g.exe"},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh capture at info level, so its log line is counted on its own.
    knt::test::LogCapture log("info");
    auto chosen = choose_item(reply(claude_with(c.module)), HelperToolKind::Claude);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->dependencies.size(), c.accepted ? 1u : 0u) << c.module;
    if (c.accepted) {
      // The dependency is named git whatever the module's own tool_id says.
      EXPECT_EQ(chosen->dependencies[0].name, "git");
      EXPECT_EQ(chosen->dependencies[0].download_url, "https://g/git.exe");
      EXPECT_EQ(chosen->dependencies[0].sha256, "EF");
    }
    EXPECT_EQ(log.messages_starting(c.log_line).size(), 1u) << log.text();
  }
}

TEST(ConfigChoice, OnlyClaudeLooksAtTheRelativeModule) {
  knt::test::LogCapture log("info");
  // A Hermes item with a well-formed git module still yields no dependency and writes no
  // relative-module line.
  auto chosen = choose_item(reply(R"({"data": {"list": [{"tool_id": "hermes", "package":
      {"download_url": "https://h", "sha256": "1"}, "relativeModule": {"tool_id": "git windows",
      "package": {"download_url": "https://g", "sha256": "2"}}}]}})"), HelperToolKind::Hermes);
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->dependencies.empty());
  EXPECT_TRUE(log.messages_starting("corvanta_helper config_relative_module").empty());
}

TEST(ConfigChoice, ServerTextsStayOnTheirLineUnderTheWorkflowTarget) {
  knt::test::LogCapture log("info");
  // The version and file_name carry newline, carriage return and escape characters, and the module
  // tool_id carries a newline.
  auto chosen = choose_item(reply(R"({"data": {"list": [{"tool_id": "Claude", "package":
      {"download_url": "https://p/c.zip", "sha256": "cd", "version": "1.0\n[forged] line",
      "file_name": "C.zip\r\n\u001b[31m"}, "relativeModule": {"tool_id": "x\ny"}}]}})"),
                            HelperToolKind::Claude);
  ASSERT_TRUE(chosen) << chosen.error();
  std::istringstream lines(log.text());
  size_t count = 0;
  // Every logged line must start with the log prefix, so the injected breaks must not have started
  // new lines.
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(line.starts_with("[")) << log.text();
    EXPECT_NE(line.find(" lumivane_lib::ai_tools::ai_tool_helper] corvanta_helper "),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(count, 3u) << log.text();
  // In the version a newline becomes a space. In the file name, CR and LF each become a space and
  // the escape byte becomes a question mark.
  EXPECT_EQ(log.messages_starting("corvanta_helper config_received version=1.0 [forged] line "
                                  "file_name=C.zip  ?[31m")
                .size(),
            1u)
      << log.text();
  // "x\ny" is logged as x y, and since it is not git windows it is rejected as unsupported_tool.
  EXPECT_EQ(log.messages_starting("corvanta_helper config_relative_module ignored=true "
                                  "reason=unsupported_tool tool_id=x y")
                .size(),
            1u)
      << log.text();
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::config
