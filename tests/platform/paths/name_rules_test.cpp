#include "platform/name_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NameRules, NamesWindowsCannotHold) {
  const std::vector<std::string> refused = {
      "", ".", "..", "a.", "a ", "a. ", "CON", "con", "Con.txt", "con.tar.gz", "PRN", "aux.h", "NUL",
      "nul.", "COM1", "com9.log", "COM1.tar.gz", "LPT1", "lpt9.txt", "a<b", "a>b", "a:b", "a\"b",
      "a/b", "a\\b", "a|b", "a?b", "a*b", std::string("a\0b", 3), "a\x01", "a\x1f" "b", "\t",
      "nul .txt", "CON  .log", "com1 .x"};
  for (const std::string& name : refused) {
    EXPECT_FALSE(platform::path::windows_can_hold_name(name)) << name;
  }
  const std::vector<std::string> held = {
      "a", ".env", "a.b", " a", "CONSOLE", "con1", "CONx.txt", "COM0", "com10", "LPT", "lpt0.txt",
      "xcon", "auxiliary.h", "a b", " nul.txt", "nu l", "[Content_Types].xml", "\xC3\x89" "dition",
      "\xE2\x84\xAA", "a\x7f"};
  for (const std::string& name : held) {
    EXPECT_TRUE(platform::path::windows_can_hold_name(name)) << name;
  }
}

// Every name of a normalised path behind its drive root is asked.
TEST(NameRules, EveryNameOfAPath) {
  for (const char* path : {"C:\\", "C:\\a", "C:\\Program Files\\a.b\\c"}) {
    EXPECT_TRUE(platform::path::windows_can_hold_names(path)) << path;
  }
  for (const char* path : {"C:\\CON", "C:\\Folder\\NUL", "C:\\Bad<Name>|x", "C:\\a\\lpt1.txt\\b",
                           "C:\\a\\b:c"}) {
    EXPECT_FALSE(platform::path::windows_can_hold_names(path)) << path;
  }
}

}  // namespace
