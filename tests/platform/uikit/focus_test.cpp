// The keyboard focus of the control tree: a control that is hidden, disabled or on a tab page
// that is not shown gives the focus up and cannot take it, so keys never reach it.
#include <functional>
#include <memory>
#include <ostream>

#include <gmock/gmock.h>

#include "quiet_host.h"
#include "uikit/control.h"

namespace uikit {
namespace {

// Keeps the focus as the window does: one focused control, its state set and cleared.
class FocusHost final : public QuietHost {
 public:
  // Asking for the control that already holds the focus changes nothing. Otherwise the old
  // holder's focused state is cleared before the new one's is set, and a null control just clears
  // it.
  void focus(Control* control) override {
    if (control == focused) return;
    if (focused) focused->set_focused_state(false);
    focused = control;
    if (control) control->set_focused_state(true);
  }

  // This is null when no control holds the focus, which is what the loss tests expect after each
  // change.
  Control* focused = nullptr;
};

// A tab layout with two pages, each holding a row with one button, as the install window has.
struct Tree {
  std::unique_ptr<Control> root = create_control("Container");
  TabLayout* tab = nullptr;
  Control* first_row = nullptr;
  Button* install = nullptr;
  Button* start = nullptr;
  FocusHost host;

  // The first page holds a row, and the row holds install. The second page holds start directly,
  // so a hidden parent can only be tested on the first page.
  Tree() {
    tab = static_cast<TabLayout*>(root->add(create_control("TabLayout")));
    Control* first = tab->add(create_control("VerticalLayout"));
    first_row = first->add(create_control("HorizontalLayout"));
    install = static_cast<Button*>(first_row->add(create_control("Button")));
    Control* second = tab->add(create_control("VerticalLayout"));
    start = static_cast<Button*>(second->add(create_control("Button")));
    root->set_host(&host);
  }
};

// `act` receives a tree in which install already holds the focus, and must take that focus away in
// one way.
struct LossCase {
  const char* what;
  std::function<void(Tree&)> act;
};

// gtest prints a failing parameter by its description rather than by its bytes.
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.what; }

class FocusLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(FocusLossTest, TheFocusedButtonGivesItUpAndKeysNoLongerReachIt) {
  Tree tree;
  tree.install->set_focus();
  ASSERT_TRUE(tree.install->focused());
  ASSERT_EQ(tree.host.focused, tree.install);

  // Each act changes only install, its row or the tab's selection; the host is never touched
  // directly.
  GetParam().act(tree);

  EXPECT_FALSE(tree.install->focused());
  EXPECT_EQ(tree.host.focused, nullptr);
  // The cause of the loss is still in place, so set_focus must not give install the focus back.
  tree.install->set_focus();
  EXPECT_EQ(tree.host.focused, nullptr) << "it cannot take the focus back";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FocusLossTest,
    ::testing::Values(LossCase{"Hidden", [](Tree& t) { t.install->set_visible(false); }},
                      LossCase{"ParentHidden", [](Tree& t) { t.first_row->set_visible(false); }},
                      LossCase{"Disabled", [](Tree& t) { t.install->set_enabled(false); }},
                      LossCase{"OtherPageSelected", [](Tree& t) { t.tab->select_index(1); }},
                      LossCase{"OtherPageSelectedByItem",
                               [](Tree& t) { t.tab->select_item(t.tab->children()[1].get()); }}),
    [](const auto& info) { return std::string(info.param.what); });

// Only the selected page counts as shown. Page 0 is selected at first, so start cannot take the
// focus until index 1 is selected.
TEST(FocusTest, AControlOnAPageNotShownIsNotShownAndCannotTakeTheFocus) {
  Tree tree;
  EXPECT_TRUE(tree.install->shown());
  EXPECT_FALSE(tree.start->shown());
  tree.start->set_focus();
  EXPECT_EQ(tree.host.focused, nullptr);

  tree.tab->select_index(1);
  EXPECT_FALSE(tree.install->shown());
  EXPECT_TRUE(tree.start->shown());
  tree.start->set_focus();
  EXPECT_EQ(tree.host.focused, tree.start);
}

// Hiding and disabling the other button and selecting the page already selected all leave install
// focused.
TEST(FocusTest, AnUnrelatedChangeKeepsTheFocusWhereItIs) {
  Tree tree;
  tree.install->set_focus();
  tree.start->set_visible(false);
  tree.start->set_enabled(false);
  tree.tab->select_index(0);
  EXPECT_EQ(tree.host.focused, tree.install);
  EXPECT_TRUE(tree.install->focused());
}

TEST(FocusTest, RemovingTheFocusedControlLeavesNoFocusBehind) {
  Tree tree;
  tree.install->set_focus();
  // Removing install together with the rest of its row must clear the host's pointer as well.
  tree.first_row->remove_all();
  EXPECT_EQ(tree.host.focused, nullptr);
}

TEST(FocusTest, ShownAndEnabledAgainTheControlCanTakeTheFocusAgain) {
  Tree tree;
  tree.install->set_focus();
  tree.install->set_enabled(false);
  tree.install->set_enabled(true);
  // Enabling install again only lets it take the focus; the focus returns only when set_focus is
  // called.
  EXPECT_EQ(tree.host.focused, nullptr) << "the focus does not come back by itself";
  tree.install->set_focus();
  EXPECT_EQ(tree.host.focused, tree.install);
}

}  // namespace
}  // namespace uikit
