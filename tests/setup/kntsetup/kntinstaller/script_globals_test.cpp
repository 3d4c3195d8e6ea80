// The folder text's "$name$" markers replaced by a script global: every marker, in one pass, and
// no more of the result built than the field can keep.
#include <gtest/gtest.h>

#include <string>

#include "script_globals.h"

namespace kntsetup::installer {
namespace {

struct MarkerCase {
  const char* text;
  const char* expected;
};

TEST(ReplaceMarkersTest, EveryMarkerIsReplacedAndTheRestKept) {
  const MarkerCase cases[] = {
      {"$dir$\\Corvanta", "C:\\Programs\\Corvanta"},
      {"$dir$$dir$", "C:\\ProgramsC:\\Programs"},
      {"a $dir$ b $dir$ c", "a C:\\Programs b C:\\Programs c"},
      {"no marker", "no marker"},
      {"$dir", "$dir"},
      {"", ""},
  };
  for (const MarkerCase& c : cases) {
    EXPECT_EQ(ReplaceMarkers(c.text, "$dir$", "C:\\Programs", 1 << 20), c.expected) << c.text;
  }
}

// A value that holds the marker is not expanded again.
TEST(ReplaceMarkersTest, AValueHoldingTheMarkerIsTakenAsItStands) {
  EXPECT_EQ(ReplaceMarkers("$x$-$x$", "$x$", "[$x$]", 1 << 20), "[$x$]-[$x$]");
}

// Ten thousand markers and a value of a mebibyte would make ten gibibytes; the result ends once it
// holds what the field keeps, and what it holds is what the whole replacement begins with.
TEST(ReplaceMarkersTest, ManyMarkersAndALongValueEndOnceTheResultHoldsEnough) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "$g$;";
  const std::string value(1 << 20, 'a');
  const std::string replaced = ReplaceMarkers(text, "$g$", value, 98301);
  EXPECT_EQ(replaced, value);

  const std::string small = ReplaceMarkers(text, "$g$", "bb", 10);
  EXPECT_EQ(small, "bb;bb;bb;bb");
}

}  // namespace
}  // namespace kntsetup::installer
