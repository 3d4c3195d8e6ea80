// platformctl help: the command list in aligned columns, and each command's own help with its
// usage, its summary and at least one example that calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platformctl_fixture.h"

namespace {

using knt::test::Platformctl;

// Splits on newlines. A trailing newline adds no empty last line, because getline stops at the end
// of input.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ListedCommand {
  std::string name;
  size_t summary_column = 0;  // where the summary starts on its line
};

// The lines under "commands:" up to the blank line: "  NAME  summary".
std::vector<ListedCommand> listed_commands(const std::string& help) {
  std::vector<ListedCommand> listed;
  bool in_list = false;
  for (const std::string& line : lines_of(help)) {
    if (line == "commands:") {
      in_list = true;
    } else if (in_list && line.empty()) {
      break;
    } else if (in_list) {
      // The name starts after the two-blank indent and ends at the next blank. The summary starts
      // at the first non-blank after that, and that offset is the column the alignment test
      // compares.
      const size_t name_end = line.find(' ', 2);
      const size_t summary = line.find_first_not_of(' ', name_end);
      // A line with no blank after the name, or nothing after the blanks, is reported and skipped,
      // so one bad line does not stop the check of the rest.
      if (name_end == std::string::npos || summary == std::string::npos) {
        ADD_FAILURE() << "a command line without a summary: '" << line << "'";
        continue;
      }
      listed.push_back({line.substr(2, name_end - 2), summary});
    }
  }
  return listed;
}

// At least fifteen commands must be listed, and every summary must start at the column set by the
// longest name. For example, if the longest name has 15 characters, every summary starts at column
// 19.
TEST_F(Platformctl, HelpListsTheCommandsInAlignedColumns) {
  auto help = run("help");
  EXPECT_EQ(help.exit_code, 0u);
  const auto listed = listed_commands(help.out);
  ASSERT_GE(listed.size(), 15u) << help.out;
  size_t longest = 0;
  for (const auto& command : listed) longest = std::max(longest, command.name.size());
  for (const auto& command : listed) {
    // Two blanks of indent, the longest name, two blanks: the same column on every line.
    EXPECT_EQ(command.summary_column, 2 + longest + 2) << command.name << "\n" << help.out;
  }
  for (const char* name : {"registrations", "system-programs", "reg", "calls"}) {
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [&](const ListedCommand& c) { return c.name == name; }))
        << name;
  }
}

// The command list comes from the tool's own help, so a new command is covered without changing
// this test. Each command's help needs at least four lines, a first line starting with its usage,
// and an "example:" or "examples:" line with something below it. Every line from there to the end
// must call the command.
TEST_F(Platformctl, EachCommandsHelpShowsItsUsageAndAnExampleThatCallsIt) {
  const auto listed = listed_commands(run("help").out);
  ASSERT_FALSE(listed.empty());
  for (const auto& command : listed) {
    auto help = run("help " + command.name);
    EXPECT_EQ(help.exit_code, 0u) << command.name;
    const auto lines = lines_of(help.out);
    ASSERT_GE(lines.size(), 4u) << help.out;
    EXPECT_EQ(lines[0].rfind("usage: platformctl " + command.name, 0), 0u) << help.out;
    const auto example = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line == "example:" || line == "examples:";
    });
    ASSERT_NE(example, lines.end()) << help.out;
    ASSERT_NE(example + 1, lines.end()) << help.out;
    for (auto it = example + 1; it != lines.end(); ++it) {
      EXPECT_NE(it->find("platformctl " + command.name), std::string::npos)
          << "an example that does not call " << command.name << ": " << *it;
    }
  }
}

// An unknown command exits with 2, and the error output names it.
TEST_F(Platformctl, HelpForAnUnknownCommandFails) {
  auto help = run("help no-such-command");
  EXPECT_EQ(help.exit_code, 2u);
  EXPECT_NE(help.err.find("unknown command 'no-such-command'"), std::string::npos) << help.err;
}

}  // namespace
