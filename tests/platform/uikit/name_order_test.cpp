// The order of the folder picker's list: without case by the machine's name rule, and runs of
// digits by their value, as Windows' folder browser lists folders.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "uikit/name_order.h"

namespace uikit {
namespace {

using ::testing::ElementsAre;

struct OrderCase {
  const char* what;
  const char* first;
  const char* second;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class NameOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NameOrderTest, TheFirstListsBeforeTheSecond) {
  const OrderCase c = GetParam();
  EXPECT_LT(compare_names_for_listing(c.first, c.second), 0);
  EXPECT_GT(compare_names_for_listing(c.second, c.first), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, NameOrderTest,
    ::testing::Values(OrderCase{"WithoutCase", "emoji", "LLLL"},
                      OrderCase{"WithoutCaseDigitsInName", "f00", "LLLL"},
                      OrderCase{"DigitsByValue", "f2", "f10"},
                      OrderCase{"DigitsByValueWithoutCase", "f9", "F10"},
                      OrderCase{"DigitsByValueBeforeMoreText", "v2 beta", "v10 alpha"},
                      OrderCase{"EveryRunOfDigits", "a1b2", "a1b10"},
                      OrderCase{"APrefixFirst", "f", "f0"},
                      // The machine's case rule beyond ASCII.
                      OrderCase{"CaseRuleBeyondAscii", "Ärger", "Ö"},
                      OrderCase{"CaseRuleBeyondAsciiMixed", "ärger", "Örtlich"},
                      OrderCase{"DigitsOfAnyLength", "x99999999999999999999",
                                "x100000000000000000000"},
                      OrderCase{"SameValueLeadingZerosFirst", "f01", "f1"},
                      // The same key: by the bytes, so the order is stable.
                      OrderCase{"SameKeyByTheBytes", "ABC", "abc"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(NameOrderSortTest, AFolderListsAsWindowsListsIt) {
  std::vector<std::string> names = {"f10", "LLLL", "f2", "emoji😀", "F1", "f00", "b", "Zeta"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return lists_before(a, b); });
  EXPECT_THAT(names, ElementsAre("b", "emoji😀", "f00", "F1", "f2", "f10", "LLLL", "Zeta"));
}

TEST(NameOrderSortTest, OnlyTheSameBytesCompareEqual) {
  EXPECT_EQ(compare_names_for_listing("Folder 7", "Folder 7"), 0);
  EXPECT_EQ(compare_names_for_listing("", ""), 0);
  EXPECT_LT(compare_names_for_listing("", "a"), 0);
}

}  // namespace
}  // namespace uikit
