/*
 * Tests the helper's command-line handling. parse_arguments turns an argument list into HelperArgs
 * with defaults filled in, or into error lines. parse_decimal_id reads the numeric ids, and
 * quoted_list renders argument lists for messages. run writes the error lines to the given stream
 * and returns 4, or calls the workflow and returns its code. Each failing case prints its argument
 * list, so it can be identified from the output.
 */
#include "cli/command_line.h"

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumivane_lib::cli {
namespace {

using ai_tools::HelperArgs;
using ai_tools::HelperToolKind;
using Args = std::vector<std::string>;

// Builds the expected HelperArgs with designated initializers, so each case states all four
// fields.
HelperArgs make(std::string version, int64_t union_id, int64_t app_id, HelperToolKind tool) {
  return HelperArgs{.version = std::move(version), .union_id = union_id, .app_id = app_id,
                    .tool = tool};
}

TEST(CommandLine, AcceptedCommandLines) {
  struct Case {
    Args args;
    HelperArgs expected;
  };
  // The largest int64 is the highest app id accepted unchanged.
  const int64_t max = std::numeric_limits<int64_t>::max();
  // An empty list gives the defaults: empty version, union id 1, app id 50 and the Codex tool.
  // Tool ids are trimmed of Unicode white space, and several spellings with differing case map to
  // one kind. When an option repeats, the last one wins, even when its value does not parse. For
  // example, "--app-id 1 --app-id x" ends at the default 50, and an id one past the int64 maximum
  // reads as 0 and so also falls back to 50.
  const Case cases[] = {
      {{}, make("", 1, 50, HelperToolKind::Codex)},
      {{"--tool-id", "codex", "--union-id", "5", "--app-id", "50", "--version", "1.0.0.36"},
       make("1.0.0.36", 5, 50, HelperToolKind::Codex)},
      {{"--tool-id", " ChatGPT_Codex\t"}, make("", 1, 50, HelperToolKind::Codex)},
      {{"--tool-id", "\xE3\x80\x80" "claude\xC2\xA0"}, make("", 1, 50, HelperToolKind::Claude)},
      {{"--tool-id", "DSH"}, make("", 1, 50, HelperToolKind::DsHarness)},
      {{"--tool-id", "ds_harness"}, make("", 1, 50, HelperToolKind::DsHarness)},
      {{"--tool-id", "OpenCode"}, make("", 1, 50, HelperToolKind::OpenCode)},
      {{"--tool-id", "hermes"}, make("", 1, 50, HelperToolKind::Hermes)},
      // An option takes the next argument whatever it looks like.
      {{"--version", "--tool-id"}, make("--tool-id", 1, 50, HelperToolKind::Codex)},
      {{"--version"}, make("", 1, 50, HelperToolKind::Codex)},
      {{"--version", " 1.0 "}, make(" 1.0 ", 1, 50, HelperToolKind::Codex)},
      {{"--version", "1", "--version", "2"}, make("2", 1, 50, HelperToolKind::Codex)},
      {{"--tool-id", "claude", "--tool-id", "hermes"}, make("", 1, 50, HelperToolKind::Hermes)},
      // Union ids below 2 become 1; app ids below 1 become 50.
      {{"--union-id", "0"}, make("", 1, 50, HelperToolKind::Codex)},
      {{"--union-id", "-7"}, make("", 1, 50, HelperToolKind::Codex)},
      {{"--union-id", "abc"}, make("", 1, 50, HelperToolKind::Codex)},
      {{"--union-id"}, make("", 1, 50, HelperToolKind::Codex)},
      {{"--union-id", "2"}, make("", 2, 50, HelperToolKind::Codex)},
      {{"--app-id", "0"}, make("", 1, 50, HelperToolKind::Codex)},
      {{"--app-id", "-1"}, make("", 1, 50, HelperToolKind::Codex)},
      {{"--app-id", "9223372036854775808"}, make("", 1, 50, HelperToolKind::Codex)},
      {{"--app-id", "9223372036854775807"}, make("", 1, max, HelperToolKind::Codex)},
      {{"--app-id", "+12"}, make("", 1, 12, HelperToolKind::Codex)},
      {{"--app-id", "1", "--app-id", "x"}, make("", 1, 50, HelperToolKind::Codex)},
  };
  for (const Case& c : cases) {
    auto parsed = parse_arguments(c.args);
    // ASSERT_TRUE leaves the test at the first rejected case, so *parsed is never read from an
    // error result.
    ASSERT_TRUE(parsed.ok()) << quoted_list(c.args);
    EXPECT_EQ(*parsed, c.expected) << quoted_list(c.args);
  }
}

TEST(CommandLine, RejectedCommandLinesWriteTheirLines) {
  struct Case {
    Args args;
    std::vector<std::string> lines;
  };
  // Every rejection ends with the whole argument list quoted. An unknown argument first adds a
  // line naming it. An unknown tool id and a trailing --tool-id with no value give only the list
  // line. Option names are case-sensitive and have no '=' form. In the last case the extra
  // argument's tab is written raw in the unknown-argument line but escaped as \t in the quoted
  // list, along with the quote and backslash.
  const Case cases[] = {
      {{"--tool-id", "gemini"},
       {R"(corvanta_helper: invalid arguments: ["--tool-id", "gemini"])"}},
      {{"--version", "1", "--tool-id"},
       {R"(corvanta_helper: invalid arguments: ["--version", "1", "--tool-id"])"}},
      {{"--Version", "1"},
       {"corvanta_helper: unknown argument `--Version`",
        R"(corvanta_helper: invalid arguments: ["--Version", "1"])"}},
      {{"--tool-id=codex"},
       {"corvanta_helper: unknown argument `--tool-id=codex`",
        R"(corvanta_helper: invalid arguments: ["--tool-id=codex"])"}},
      {{"--version", "a\"b\\c", "x\ty"},
       {"corvanta_helper: unknown argument `x\ty`",
        R"(corvanta_helper: invalid arguments: ["--version", "a\"b\\c", "x\ty"])"}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_arguments(c.args);
    ASSERT_FALSE(parsed.ok()) << quoted_list(c.args);
    EXPECT_EQ(parsed.error().lines, c.lines);
  }
}

TEST(CommandLine, DecimalIds) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  // Only an optional sign followed by ASCII digits is read. Leading zeros are allowed, and the
  // int64 minimum is reachable. Anything else gives 0: surrounding spaces, a bare sign, an
  // exponent, a hex prefix, a double sign, or a value outside the int64 range.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"1 ", 0},
      {" 1", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"--1", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", 0},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", 0},
      {"99999999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal_id(c.text), c.expected) << c.text;
}

TEST(CommandLine, QuotedListEscapesControlCharacters) {
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({"a", "\n\r\x01\x7f", "\xE4\xB8\xAD"}),
            R"(["a", "\n\r\u{1}\u{7f}", "中"])");
}

// Calls run with a temporary file as the error stream and a workflow that records it was called
// and returns 0, then returns everything written to the stream.
std::string run_captured(const Args& args, bool* workflow_ran, uint32_t* exit_code) {
  std::FILE* err = std::tmpfile();
  *exit_code = run(
      args,
      [&](const HelperArgs&) {
        *workflow_ran = true;
        return 0u;
      },
      err);
  // The stream is left at its end after writing, so it must be rewound before it can be read back.
  std::rewind(err);
  std::string out;
  for (int c = std::fgetc(err); c != EOF; c = std::fgetc(err)) out += static_cast<char>(c);
  std::fclose(err);
  return out;
}

TEST(CommandLine, BadCommandLineEndsWithFourWithoutRunningTheWorkflow) {
  bool ran = false;
  uint32_t code = 0;
  const std::string err = run_captured({"--Version"}, &ran, &code);
  EXPECT_FALSE(ran);
  // 4 is the exit code for a bad command line, and the workflow must not have been called.
  EXPECT_EQ(code, 4u);
  EXPECT_EQ(err,
            "corvanta_helper: unknown argument `--Version`\n"
            "corvanta_helper: invalid arguments: [\"--Version\"]\n");
}

TEST(CommandLine, GoodCommandLineRunsTheWorkflowAndReturnsItsCode) {
  bool ran = false;
  // code starts at 9, so reading 0 afterwards proves that run returned the workflow's value.
  uint32_t code = 9;
  const std::string err = run_captured({"--tool-id", "codex"}, &ran, &code);
  EXPECT_TRUE(ran);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace lumivane_lib::cli
