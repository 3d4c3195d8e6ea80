// Removing controls tells their host first, while they still live, so that the window can drop
// the control under the mouse, the pushed one and their timers before they are freed.
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "quiet_host.h"
#include "uikit/control.h"

namespace uikit {
namespace {

using ::testing::ElementsAre;

class RecordingHost final : public QuietHost {
 public:
  void forget(Control& subtree) override {
    forgotten.push_back(subtree.name() + "/" + std::to_string(subtree.children().size()));
  }

  std::vector<std::string> forgotten;
};

TEST(ControlRemovalTest, EveryRemovedChildIsForgottenWhileItStillLives) {
  RecordingHost host;
  auto list = create_control("VerticalLayout");
  for (const char* name : {"row0", "row1"}) {
    Control* row = list->add(create_control("HorizontalLayout"));
    row->set_name(name);
    row->add(create_control("Button"));
  }
  list->set_host(&host);
  list->remove_all();
  EXPECT_THAT(host.forgotten, ElementsAre("row0/1", "row1/1"));
  EXPECT_TRUE(list->children().empty());
}

}  // namespace
}  // namespace uikit
