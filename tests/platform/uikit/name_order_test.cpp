// The order of the folder picker's list: without case by the machine's name rule, and runs of
// digits by their value, as Windows' folder browser lists folders.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "uikit/name_order.h"

namespace uikit {
namespace {

using ::testing::ElementsAre;

struct OrderCase {
  const char* first;
  const char* second;
};

class NameOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NameOrderTest, TheFirstListsBeforeTheSecond) {
  const OrderCase c = GetParam();
  EXPECT_LT(compare_names_for_listing(c.first, c.second), 0);
  EXPECT_GT(compare_names_for_listing(c.second, c.first), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, NameOrderTest,
    ::testing::Values(OrderCase{"emoji", "LLLL"},       // without case
                      OrderCase{"f00", "LLLL"},
                      OrderCase{"f2", "f10"},           // digits by their value
                      OrderCase{"f9", "F10"},
                      OrderCase{"v2 beta", "v10 alpha"},
                      OrderCase{"a1b2", "a1b10"},       // every run of digits
                      OrderCase{"f", "f0"},             // a prefix first
                      OrderCase{"Ärger", "Ö"},          // the machine's case rule beyond ASCII
                      OrderCase{"ärger", "Örtlich"},
                      OrderCase{"x99999999999999999999", "x100000000000000000000"},  // any length
                      OrderCase{"f01", "f1"},           // same value: leading zeros first
                      OrderCase{"ABC", "abc"}));        // same key: by the bytes, so stable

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
