// The install window as a user meets it beyond the plain click-through: keys pressed while the
// install runs, closing while a step of the install is under way, the window's icon, and the
// listener window that hears of a finished install.
#include <algorithm>
#include <optional>

#include <gmock/gmock.h>

#include "platform/windows.h"
#include "window_fixture.h"

namespace knt::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class WindowUseTest : public WindowRunTest {};

// Return and Space while the progress shows reach no hidden button: the install runs once.
TEST_F(WindowUseTest, KeysOnTheInstallViewDoNotStartTheInstallAgain) {
  plan_helper({{"stdout", "S\t0\t50\nS\t3\t100\n"}, {"exit_code", 0}, {"run_ms", 1500}});
  start_installer();
  click("BtnInstall");
  keys({"key", "Return"});
  keys({"key", "space"});
  keys({"key", "Return"});
  const std::string text = await_log("[Progress] show_complete_view_shown");
  ASSERT_THAT(text, HasSubstr("[Progress] show_complete_view_shown"));
  EXPECT_EQ(count_of(text, "install into "), 1u);
  EXPECT_EQ(count_of(text, "firing KNTSE_BeforeInstall"), 1u);
  EXPECT_EQ(count_of(text, "firing KNTSE_OnInstall"), 1u);
  EXPECT_EQ(count_of(text, "firing KNTSE_BeforeComplete"), 1u);
}

// Width of the dark text inside `r` (0 when there is none).
int text_width(const Screenshot& s, const uikit::Rect& r) {
  int left = r.right, right = r.left;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const Rgb p = s.at(x, y);
      if (p.r + p.g + p.b >= 3 * 140) continue;
      left = std::min(left, x);
      right = std::max(right, x + 1);
    }
  }
  return right > left ? right - left : 0;
}

// OK on the exit question while the main install thread is inside a step (the product program
// backing up the AI-tool settings, held until its window is closed): the question goes at once,
// the window paints its closing text while the step runs, and the run ends after the step.
TEST_F(WindowUseTest, ClosingDuringAStepTakesTheQuestionAwayAndKeepsPainting) {
  set_standin("corvanta", {{"modes", {{"backup-ai-tool-configs", {{"run_ms", -1}}}}}});
  answers("您确定要退出安装程序 = ok\n* = ok\n");
  start_installer();
  click("BtnInstall");
  ASSERT_FALSE(await_calls("Corvanta.exe", 1).empty()) << "the backup step started";
  const uikit::Rect label = rect_of("LabelInstallValue", "VertInstallView");
  auto installing = shot("installing");
  ASSERT_TRUE(installing->ok());
  const int installing_width = text_width(*installing, label);
  ASSERT_GT(installing_width, 0) << "the progress text shows";

  auto window = platform::windows::find_window("CDlgInstall", std::nullopt);
  ASSERT_TRUE(window && *window);
  ASSERT_TRUE(platform::windows::post_message((*window)->hwnd, platform::windows::kWmClose));
  EXPECT_TRUE(await_view("closing", [&](const Screenshot& s) {
    // The closing text is some four characters shorter than the progress text.
    const int width = text_width(s, label);
    return width > 0 && width < installing_width - static_cast<int>(16 * scale_);
  }, 30)) << "the window paints its closing text while the step runs";
  // xdotool matches no title made of Chinese characters alone: the question is gone when the
  // install window is the only visible window left.
  std::string shown = visible_windows();
  for (int i = 0; i < 20 && shown != window_ + "\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shown = visible_windows();
  }
  EXPECT_EQ(shown, window_ + "\n") << "the question is gone";
  EXPECT_THAT(install_log(), Not(HasSubstr("[AiConfigBackup] completed")))
      << "the step was still under way";

  // The product program registers its window a moment after it records its call.
  ASSERT_TRUE(close_product_window()) << "the product program's window is closed";
  EXPECT_EQ(wait_installer(), 0u);
  const std::string text = install_log();
  EXPECT_THAT(text, HasSubstr("window closing: the install stops after KNTSE_OnInstall"));
  EXPECT_THAT(text, HasSubstr("the install threads have ended"));
  EXPECT_THAT(text, Not(HasSubstr("firing KNTSE_BeforeComplete")));
  EXPECT_THAT(dialogs_log(), HasSubstr("您确定要退出安装程序？"));
}

// A successful install sends WM_INSTALL_OK to the listener window named on the command line, and
// the window goes on once the listener has taken it.
TEST_F(WindowUseTest, TheListenerWindowIsSentInstallOk) {
  const platform::windows::Hwnd listening = listener();
  start_installer("/InstallListenWnd " + std::to_string(listening));
  click("BtnInstall");
  std::optional<platform::windows::Message> ok;
  for (int i = 0; i < 1200 && !ok; ++i) {
    if (auto taken = platform::windows::take_messages(listening)) {
      for (const auto& m : *taken) {
        if (m.message == kInstallOkMessage) ok = m;
      }
    }
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(ok) << "WM_INSTALL_OK reached the listener";
  EXPECT_TRUE(ok->sent) << "sent, not posted";
  EXPECT_EQ(ok->wparam, 0u);
  EXPECT_EQ(ok->lparam, 0);
  const std::string text = await_log("[Progress] show_complete_view_shown");
  EXPECT_THAT(text, HasSubstr("WM_INSTALL_OK sent to window " + std::to_string(listening) +
                              ": handled"));
  EXPECT_THAT(text, HasSubstr("[Progress] show_complete_view_shown"));
}

class WindowIconTest : public WindowRunTest, public ::testing::WithParamInterface<int> {
 protected:
  WindowIconTest() : WindowRunTest(GetParam()) {}
};

// The program's icon 128 in the large and small sizes of the display scale.
TEST_P(WindowIconTest, TheWindowCarriesTheProgramsIconLargeAndSmall) {
  start_installer();
  const auto icon = tool({"xprop", "-id", window_, "_NET_WM_ICON"});
  ASSERT_EQ(icon.exit_code, 0);
  const int large = static_cast<int>(32 * scale_), small = static_cast<int>(16 * scale_);
  EXPECT_THAT(icon.output, HasSubstr("Icon (" + std::to_string(large) + " x " +
                                     std::to_string(large) + ")"));
  EXPECT_THAT(icon.output, HasSubstr("Icon (" + std::to_string(small) + " x " +
                                     std::to_string(small) + ")"));
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowIconTest, ::testing::Values(96, 192),
                         [](const auto& info) { return info.param == 96 ? "At100" : "At200"; });

}  // namespace
}  // namespace knt::e2e
