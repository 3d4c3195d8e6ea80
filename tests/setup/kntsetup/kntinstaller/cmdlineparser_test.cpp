/*
 * Tests a parser that splits a command line on '/' into switches, each a name up to the first
 * space followed by a trimmed value, along with the string helpers it uses. GetValue reports
 * whether a name is present and, in every case here, rewrites the output, to "" when the name is
 * absent. Parse fills a name-to-value table.
 */
#include "cmdlineparser.h"

#include <gtest/gtest.h>

namespace kntsetup::installer {
namespace {

struct SwitchCase {
  const char* command_line;
  const char* name;
  bool present;
  const char* value;
};

// Lets gtest print a failing case as its command line and switch name.
std::ostream& operator<<(std::ostream& out, const SwitchCase& c) {
  return out << c.command_line << " -> " << c.name;
}

class CmdLineParserTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(CmdLineParserTest, FindsTheSwitch) {
  const SwitchCase& c = GetParam();
  CCmdLineParser parser(c.command_line);
  // Starting from "stale" shows that GetValue overwrites the output even when the switch is
  // missing.
  std::string value = "stale";
  EXPECT_EQ(parser.GetValue(c.name, value), c.present);
  EXPECT_EQ(value, c.value);
}

constexpr const char* kProgram = "\"C:\\Users\\User\\Downloads\\Setup.exe\" ";

// The text before the first '/' is a switch of its own with an empty value, and a '/' inside an
// unquoted value starts a new switch. Empty runs such as "//" are skipped, and only a space ends a
// name, so a tab stays in it. A later duplicate wins, names are case-sensitive, and "/ X 1" gives
// an empty name. A quoted value loses only its outer pair of quotes, while a lone quote is kept.
INSTANTIATE_TEST_SUITE_P(
    Switches, CmdLineParserTest,
    ::testing::Values(
        SwitchCase{"\"C:\\Setup.exe\" /InstallSlience true /InstallListenWnd 918", "InstallSlience",
                   true, "true"},
        SwitchCase{"\"C:\\Setup.exe\" /InstallSlience true /InstallListenWnd 918", "InstallListenWnd",
                   true, "918"},
        SwitchCase{"\"C:\\Setup.exe\" /InstallSlience true", "\"C:\\Setup.exe\"", true, ""},
        SwitchCase{"Setup.exe /InstallSlience", "InstallSlience", true, ""},
        SwitchCase{"Setup.exe /InstallListenWnd   42  ", "InstallListenWnd", true, "42"},
        SwitchCase{"Setup.exe /X \"a b\"", "X", true, "a b"},
        SwitchCase{"Setup.exe /X \"", "X", true, "\""},
        SwitchCase{"Setup.exe /X \"a\" \"b\"", "X", true, "a\" \"b"},
        SwitchCase{"Setup.exe /X a/b", "X", true, "a"},
        SwitchCase{"Setup.exe /X a/b", "b", true, ""},
        SwitchCase{"Setup.exe //InstallSlience true", "InstallSlience", true, "true"},
        SwitchCase{"Setup.exe /InstallSlience\ttrue", "InstallSlience\ttrue", true, ""},
        SwitchCase{"Setup.exe /InstallSlience\ttrue", "InstallSlience", false, ""},
        SwitchCase{"Setup.exe /X 1 /X 2", "X", true, "2"},
        SwitchCase{"Setup.exe /InstallSlience true", "installslience", false, ""},
        SwitchCase{"Setup.exe / X 1", "", true, "X 1"},
        SwitchCase{"C:/Program Files/Setup.exe /InstallSlience true", "InstallSlience", true, "true"},
        SwitchCase{"C:/Program Files/Setup.exe /InstallSlience true", "Program", true, "Files"},
        SwitchCase{"Setup.exe /X \x1f" "a\x1e \x01", "X", true, "\x1f" "a\x1e"},
        SwitchCase{"", "InstallSlience", false, ""}));

TEST(CmdLineParserParseTest, ALineWithoutTokensGivesAnEmptyTable) {
  std::map<std::string, std::string> table;
  // "///" has no tokens, so Parse returns false and leaves the table empty.
  EXPECT_FALSE(CCmdLineParser("///").Parse(table));
  EXPECT_TRUE(table.empty());
  // The table is reused; its two entries are the program path and A.
  EXPECT_TRUE(CCmdLineParser(std::string(kProgram) + "/A 1").Parse(table));
  EXPECT_EQ(table.size(), 2u);
}

TEST(SplitStringTest, SkipsEmptyRuns) {
  std::vector<std::string> tokens = {"stale"};
  // The vector is replaced rather than appended to, and leading, doubled and trailing delimiters
  // give no empty tokens.
  EXPECT_EQ(SplitString("/a//b c/", "/", tokens), 2u);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(SplitString("", "/", tokens), 0u);
  EXPECT_TRUE(tokens.empty());
  // Each character of the delimiter string splits on its own.
  EXPECT_EQ(SplitString("a,b;c", ",;", tokens), 3u);
}

TEST(TrimStringTest, RemovesSpacesAndCharactersBelow30) {
  // Spaces and codes below 30 are stripped from both ends only: the inner space of "a b" stays,
  // and 0x1e and 0x1f, which are 30 and 31, are kept.
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"}, {"\r\n\ta\x1d", "a"}, {"\x1e" "a\x1f", "\x1e" "a\x1f"},
      {" \x01\x02 ", ""}, {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    std::string text = input;
    TrimString(text);
    EXPECT_EQ(text, expected);
  }
  std::string target;
  // AssignToken stores the text after trimming it.
  AssignToken(target, "  v ");
  EXPECT_EQ(target, "v");
}

}  // namespace
}  // namespace kntsetup::installer
