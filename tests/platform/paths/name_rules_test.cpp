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
      "nul .txt", "CON  .log", "com1 .x",
      // The superscript digits one to three make device names too.
      "COM\xC2\xB9", "com\xC2\xB2.txt", "Com\xC2\xB3 .log", "LPT\xC2\xB9", "lpt\xC2\xB2",
      "LPT\xC2\xB3.tar.gz",
      // Bytes that are no UTF-8 text: a cut sequence, bytes UTF-8 never holds, an overlong
      // form, an encoded surrogate.
      "bad\xC3", "\xFF\xFE", "a\x80" "b", "\xC0\xAF", "\xED\xA0\x80", "\xE4\xB8"};
  for (const std::string& name : refused) {
    EXPECT_FALSE(platform::path::windows_can_hold_name(name)) << name;
  }
  const std::vector<std::string> held = {
      "a", ".env", "a.b", " a", "CONSOLE", "con1", "CONx.txt", "COM0", "com10", "LPT", "lpt0.txt",
      "xcon", "auxiliary.h", "a b", " nul.txt", "nu l", "[Content_Types].xml", "\xC3\x89" "dition",
      "\xE2\x84\xAA", "a\x7f", "COM\xC2\xB9x", "COM\xC2\xB4", "LPT\xC2\xB9\xC2\xB2",
      "xCOM\xC2\xB9", "\xC2\xB9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80"};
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
                           "C:\\a\\b:c", "C:\\COM\xC2\xB9", "C:\\a\\bad\xC3\\b"}) {
    EXPECT_FALSE(platform::path::windows_can_hold_names(path)) << path;
  }
}

}  // namespace
