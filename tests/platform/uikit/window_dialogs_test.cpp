// The window run's dialog provider once the kit's loop has ended: a box that another thread asks
// for is not shown (nothing would turn the loop) and gets the answer of a closed box at once.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "uikit/dialogs.h"
#include "uikit/window.h"

namespace uikit {
namespace {

namespace dialogs = platform::dialogs;

struct ClosedCase {
  const char* what;
  uint32_t flags;
  int answer;
  // The thread asks before the loop ends (and waits) rather than after.
  bool asks_first;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.what; }

class ClosedLoopTest : public ::testing::TestWithParam<ClosedCase> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Each case in a child of its own: the loop's end is for the life of the process.
TEST_P(ClosedLoopTest, AnotherThreadsBoxGetsTheClosedBoxsAnswer) {
  const ClosedCase c = GetParam();
  EXPECT_EXIT(
      {
        install_window_dialogs();
        if (!c.asks_first) app::quit(0);
        int answer = -1;
        std::thread asking([&] { answer = dialogs::message_box("text", "caption", c.flags); });
        if (c.asks_first) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          app::quit(0);
        }
        asking.join();
        std::_Exit(answer);
      },
      ::testing::ExitedWithCode(c.answer), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedLoopTest,
    ::testing::Values(ClosedCase{"OkAskedAfterTheEnd", dialogs::kMbOk, dialogs::kIdOk, false},
                      ClosedCase{"OkCancelAskedAfterTheEnd", dialogs::kMbOkCancel,
                                 dialogs::kIdCancel, false},
                      ClosedCase{"OkCancelWaitingAtTheEnd", dialogs::kMbOkCancel,
                                 dialogs::kIdCancel, true},
                      ClosedCase{"YesNoWaitingAtTheEnd", dialogs::kMbYesNo, dialogs::kIdCancel,
                                 true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ClosedLoopPickerTest, AnotherThreadsPickerIsCancelled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_window_dialogs();
        app::quit(0);
        std::optional<std::string> picked = std::string("unset");
        std::thread asking([&] { picked = dialogs::pick_folder("", "C:\\"); });
        asking.join();
        std::_Exit(picked ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace uikit
