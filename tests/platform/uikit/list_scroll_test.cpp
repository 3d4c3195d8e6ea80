// Scrolling and selecting in a list of 30 entries with 10 in view, as the folder picker's list
// does: every entry can be reached, the selection stays in view, and nothing moves past the ends.
#include <functional>
#include <ostream>

#include <gmock/gmock.h>

#include "uikit/list_scroll.h"

namespace uikit {
namespace {

// `act` drives the list; `top` and `selected` are the state expected afterwards.
struct ScrollCase {
  const char* what;
  std::function<void(ListScroll&)> act;
  size_t top;
  std::optional<size_t> selected;
};

// Lets gtest name a failing case by its `what` text.
void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.what; }

class ListScrollTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ListScrollTest, EndsInViewAndInside) {
  // 30 entries with 10 in view, so `top` ranges from 0 to 20.
  ListScroll list(30, 10);
  GetParam().act(list);
  EXPECT_EQ(list.top, GetParam().top);
  EXPECT_EQ(list.selected, GetParam().selected);
}

// A selection below the view scrolls until it is the bottom row: select(12) gives top 12 - 10 + 1
// = 3. A selection above the view becomes the top row. move(-1) with nothing selected picks entry
// 29, which brings top to 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListScrollTest,
    ::testing::Values(
        ScrollCase{"scrolling stops at the last page", [](ListScroll& l) { l.scroll(100); }, 20,
                   std::nullopt},
        ScrollCase{"scrolling up stops at the top",
                   [](ListScroll& l) { l.scroll(5); l.scroll(-9); }, 0, std::nullopt},
        ScrollCase{"a move down from nothing selects the first", [](ListScroll& l) { l.move(9); },
                   0, 0},
        ScrollCase{"a move up from nothing selects the last", [](ListScroll& l) { l.move(-1); },
                   20, 29},
        ScrollCase{"moving past the end keeps the last",
                   [](ListScroll& l) { l.select(25); l.move(9); }, 20, 29},
        ScrollCase{"a selection below the view scrolls down to it",
                   [](ListScroll& l) { l.select(12); }, 3, 12},
        ScrollCase{"a selection above the view scrolls up to it",
                   [](ListScroll& l) { l.scroll(20); l.select(4); }, 4, 4},
        ScrollCase{"scrolling leaves the selection where it was",
                   [](ListScroll& l) { l.select(2); l.scroll(15); }, 15, 2}));

// With no entries, move, select and scroll all leave nothing selected and top at 0.
TEST(ListScrollEmptyTest, AnEmptyListSelectsNothingAndDoesNotScroll) {
  ListScroll list(0, 10);
  list.move(1);
  list.select(3);
  list.scroll(4);
  EXPECT_EQ(list.selected, std::nullopt);
  EXPECT_EQ(list.top, 0u);
}

}  // namespace
}  // namespace uikit
