// The elevated step's result file and its read-back into the route's errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai_tools/claude/claude.h"
#include "helper/log_capture.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace fs = std::filesystem;
// The result file's Windows path; the scratch machine maps it to a host file.
constexpr const char* kResult = "C:\\Task\\op\\elevated-result.json";

// Reads and writes the result file's raw bytes through the scratch machine; write makes the parent
// folder first and stores the text unchanged, so tests can give the reader broken content.
class ResultFileTest : public ::testing::Test {
 protected:
  std::string read(const std::string& path) const {
    std::ifstream in(machine_.host(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& text) const {
    fs::create_directories(machine_.host(kResult).parent_path());
    std::ofstream(machine_.host(kResult), std::ios::binary) << text;
  }

  knt::test::ScratchMachine machine_;
};

// The file holds the fields in declaration order as camelCase keys, indented two spaces, with no
// trailing newline; no .tmp file is left beside it, and decode_result gives back an equal value.
TEST_F(ResultFileTest, IsPrettyPrintedInItsFieldOrderThroughATemporaryFile) {
  const ElevatedClaudeInstallResult result{.success = false, .reboot_required = false, .msix_installed = true,
                                           .git_installed = false, .vmp_enabled_before = false,
                                           .vmp_enabled_after = false, .error_code = "GIT_INSTALL_FAILED",
                                           .error_message = "Git installer exited with exit code: 1"};
  ASSERT_TRUE(write_result_file(kResult, result));
  EXPECT_EQ(read(kResult),
            "{\n"
            "  \"success\": false,\n"
            "  \"rebootRequired\": false,\n"
            "  \"msixInstalled\": true,\n"
            "  \"gitInstalled\": false,\n"
            "  \"vmpEnabledBefore\": false,\n"
            "  \"vmpEnabledAfter\": false,\n"
            "  \"errorCode\": \"GIT_INSTALL_FAILED\",\n"
            "  \"errorMessage\": \"Git installer exited with exit code: 1\"\n"
            "}");
  EXPECT_FALSE(fs::exists(machine_.host(std::string(kResult) + ".tmp")));
  auto decoded = decode_result(read(kResult));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, result);
  // A second write replaces the first.
  ASSERT_TRUE(write_result_file(kResult, ElevatedClaudeInstallResult{.success = true}));
  EXPECT_NE(read(kResult).find("\"errorCode\": null"), std::string::npos) << read(kResult);
}

// A missing file, an object lacking most fields and text that is not JSON all give
// CLAUDE_RESULT_FILE_MISSING, not retryable and with no technical detail.
TEST_F(ResultFileTest, AMissingOrBrokenFileIsKind51) {
  for (const char* text : {"", "{\"success\": true}", "not json"}) {
    fs::remove(machine_.host(kResult));
    // The empty entry stands for a missing file, because only non-empty text is written after the
    // removal.
    if (*text != '\0') write(text);
    auto loaded = read_elevated_result(kResult, "op");
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.error().code, "CLAUDE_RESULT_FILE_MISSING");
    EXPECT_EQ(loaded.error().message_key, "ai_tools.claude_result_file_missing");
    EXPECT_EQ(loaded.error().kind, AiToolsErrorKind::ClaudeResultFileMissing);
    EXPECT_EQ(loaded.error().user_message, "无法确认管理员安装结果，请重试。");
    EXPECT_FALSE(loaded.error().retryable);
    EXPECT_FALSE(loaded.error().technical_detail.has_value());
  }
}

// The step's error code picks the kind: three known codes map to their own kinds, an unknown code
// keeps its text under ClaudeInstallFailed, and a null code becomes CLAUDE_INSTALL_FAILED; each
// case takes its user message from the kind.
TEST_F(ResultFileTest, AFailedStepGivesTheKindOfItsCode) {
  struct Case {
    const char* code_json;
    const char* code;
    AiToolsErrorKind kind;
  };
  const Case cases[] = {
      {"\"INVALID_SOURCE_DIR\"", "INVALID_SOURCE_DIR", AiToolsErrorKind::ClaudeInvalidSourceDir},
      {"\"CLAUDE_MSIX_INSTALL_FAILED\"", "CLAUDE_MSIX_INSTALL_FAILED", AiToolsErrorKind::ClaudeMsixInstallFailed},
      {"\"GIT_INSTALL_FAILED\"", "GIT_INSTALL_FAILED", AiToolsErrorKind::ClaudeGitInstallFailed},
      {"\"SOMETHING_ELSE\"", "SOMETHING_ELSE", AiToolsErrorKind::ClaudeInstallFailed},
      {"null", "CLAUDE_INSTALL_FAILED", AiToolsErrorKind::ClaudeInstallFailed},
  };
  for (const Case& c : cases) {
    write(std::string("{\"success\":false,\"rebootRequired\":false,\"msixInstalled\":false,"
                      "\"gitInstalled\":false,\"vmpEnabledBefore\":false,\"vmpEnabledAfter\":false,"
                      "\"errorCode\":") + c.code_json + ",\"errorMessage\":\"secret detail\"}");
    auto loaded = read_elevated_result(kResult, "op");
    ASSERT_FALSE(loaded) << c.code;
    EXPECT_EQ(loaded.error().code, c.code);
    EXPECT_EQ(loaded.error().message_key, "ai_tools.claude_elevated_result");
    EXPECT_EQ(loaded.error().kind, c.kind) << c.code;
    EXPECT_EQ(loaded.error().user_message, AiToolsError::user_message_of(c.kind));
    // The step's errorMessage is not carried into technical_detail.
    EXPECT_FALSE(loaded.error().technical_detail.has_value());
  }
  // Pins one kind's user message to its exact text.
  EXPECT_EQ(AiToolsError::user_message_of(AiToolsErrorKind::ClaudeGitInstallFailed),
            "Git 安装失败，请重试；如仍失败，请联系客服。");
}

// The route's error carries the failed step's code alone; why it failed goes to the log.
TEST_F(ResultFileTest, AFailedStepsReasonReachesTheLog) {
  knt::test::LogCapture log;
  write("{\"success\":false,\"rebootRequired\":false,\"msixInstalled\":false,"
        "\"gitInstalled\":false,\"vmpEnabledBefore\":false,\"vmpEnabledAfter\":false,"
        "\"errorCode\":\"CLAUDE_MSIX_INSTALL_FAILED\","
        "\"errorMessage\":\"start Windows PowerShell failed: too long (E2BIG)\"}");
  ASSERT_FALSE(read_elevated_result(kResult, "op"));
  // Exactly one failure line, with context op, the code, and the step's errorMessage unchanged
  // after error=.
  EXPECT_EQ(log.messages_starting("ai_tools claude_elevated_step_failed"),
            std::vector<std::string>{
                "ai_tools claude_elevated_step_failed context=op code=CLAUDE_MSIX_INSTALL_FAILED "
                "error=start Windows PowerShell failed: too long (E2BIG)"});
}

// The path is wrapped in single quotes and each quote character inside is doubled: the ASCII
// apostrophe and U+2018, U+2019, U+201A and U+201B, so O'Brien becomes O''Brien.
TEST(PowerShellQuoteTest, DoublesAllFiveQuoteCharacters) {
  EXPECT_EQ(powershell_quote("C:\\Users\\O'Brien\\a.msix"), "'C:\\Users\\O''Brien\\a.msix'");
  EXPECT_EQ(powershell_quote("C:\\Users\\Zo\u2019e\\a\u2018b\u201Ac\u201Bd.msix"),
            "'C:\\Users\\Zo\u2019\u2019e\\a\u2018\u2018b\u201A\u201Ac\u201B\u201Bd.msix'");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::claude
