#include "platform/name_rules.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using platform::path::windows_can_hold_name;

TEST(NameRules, NamesWindowsCannotHoldAreRefused) {
  const struct {
    std::string name;
    bool holds;
  } rows[] = {
      {"readme.txt", true},   {"a b", true},          {".env", true},
      {"...x", true},         {"\xE4\xB8\xAD", true}, {"CONSOLE", true},
      {"con1", true},         {"COM0", true},         {"LPT10", true},
      {"xcon", true},         {"nul_", true},         {"com1x.txt", true},
      {"", false},            {".", false},           {"..", false},
      {"name.", false},       {"name ", false},       {"name. ", false},
      {" ", false},           {"CON", false},         {"con", false},
      {"Con.txt", false},     {"PRN", false},         {"aux.h", false},
      {"NUL.tar.gz", false},  {"COM1", false},        {"com9.log", false},
      {"COM1.tar.gz", false}, {"LPT1", false},        {"lpt9.txt", false},
      {"a<b", false},         {"a>b", false},         {"a:b", false},
      {"a\"b", false},        {"a/b", false},         {"a\\b", false},
      {"a|b", false},         {"a?b", false},         {"a*b", false},
      {"tab\tname", false},   {"nl\nname", false},    {std::string("nul\0x", 5), false},
      {"\x1F", false},        {"a\x7F", true},
  };
  for (const auto& row : rows) EXPECT_EQ(windows_can_hold_name(row.name), row.holds) << row.name;
}

}  // namespace
