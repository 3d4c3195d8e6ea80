// The boxes, the folder picker and the install window as a keyboard user meets them, with no
// answers file: the arrow keys and Tab move between a box's buttons and Return presses the one
// with the focus, the focused button is drawn so and has the default look, the keypad's Enter
// presses a button, the picker's path field keeps its arrow keys, and the picker lists folders in
// Windows' order and only those Windows can hold.
#include <gmock/gmock.h>

#include "uikit/box_layout.h"
#include "window_fixture.h"

namespace knt::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace m = uikit::box_metrics;

// The picker's parts in its layout pixels (460 x 420): the path field and the button row
// (上一级 at the left, 确定 and 取消 at the right).
constexpr int kPickerWidth = 460;
constexpr int kPickerHeight = 420;
constexpr int kPathX = kPickerWidth / 2;
constexpr int kPathY = 36 + 8 + 15;
constexpr int kFirstRowTop = 84;

// Where the button `index` of a row of `count` buttons at the right of a box lies, in the box's
// pixels (the box at 100 %).
uikit::Rect right_button(int box_width, int box_height, int index, int count) {
  const int right = box_width - m::kButtonRowInset.right -
                    (count - 1 - index) * (m::kButtonWidth + m::kButtonGap);
  const int top = box_height - m::kButtonRowHeight + m::kButtonRowInset.top;
  return {right - m::kButtonWidth, top, right, top + m::kButtonHeight};
}

// The picker's 上一级, the first button of its row.
uikit::Rect up_button() {
  const int left = m::kButtonRowInset.left + m::kButtonGap;
  const int top = kPickerHeight - m::kButtonRowHeight + m::kButtonRowInset.top;
  return {left, top, left + m::kButtonWidth, top + m::kButtonHeight};
}

// Whether the button at `r` of a window whose top left corner lies at `origin` shows the default
// look, the primary fill (read beside its text, inside its focus rectangle); else it shows the
// plain white one.
bool has_default_look(const Screenshot& s, const uikit::Rect& origin, const uikit::Rect& r) {
  const Rgb fill = s.at(origin.left + r.left + 8, origin.top + (r.top + r.bottom) / 2);
  EXPECT_TRUE(fill.bluish() || fill.light()) << fill.r << "," << fill.g << "," << fill.b;
  return fill.bluish();
}

// Pixels that differ inside `r` of a window whose top left corner lies at `origin` in both shots.
int differing(const Screenshot& a, const Screenshot& b, const uikit::Rect& origin,
              const uikit::Rect& r) {
  int count = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const Rgb p = a.at(origin.left + x, origin.top + y), q = b.at(origin.left + x, origin.top + y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) ++count;
    }
  }
  return count;
}

class KeyboardUseTest : public WindowRunTest {
 protected:
  void SetUp() override {
    WindowRunTest::SetUp();
    folder_ = default_folder();
    fs::create_directories(host(folder_));
  }

  // Points at (x, y) of `window` in its pixels: keys go to the window under the pointer.
  void point_at(const std::string& window, int x, int y) {
    tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  // The box or picker that opened, pointed at on its caption (where the pointer makes nothing
  // hot); "" when none opened.
  std::string await_box() {
    const std::string box = await_second_window();
    if (box.empty()) return box;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    point_at(box, 40, 20);
    return box;
  }

  // A box or the picker opened with `button` of the install window: its window ("" when none
  // opened) and where it lies on the screen.
  struct Opened {
    std::string id;
    uikit::Rect at;
  };
  Opened open_with(const std::string& button) {
    click(button);
    Opened opened{await_box(), {}};
    if (!opened.id.empty()) opened.at = geometry(opened.id);
    return opened;
  }

  // Whether the box or picker is gone within a few seconds: the install window alone is left.
  bool box_gone() {
    for (int i = 0; i < 20; ++i) {
      if (visible_windows() == window_ + "\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  bool installer_running() {
    return installer_ && !installer_->wait(std::chrono::milliseconds(300));
  }

  // The install log's "folder picked" lines once it holds `count` of them (at most 10 s).
  std::string picked(size_t count) {
    std::string lines;
    for (int i = 0; i < 100; ++i) {
      lines.clear();
      size_t found = 0;
      std::istringstream log(install_log());
      for (std::string line; std::getline(log, line);) {
        const size_t at = line.find("folder picked: ");
        if (at == std::string::npos) continue;
        lines += line.substr(at) + "\n";
        ++found;
      }
      if (found >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lines;
  }

  // The whole screen, saved in the machine root.
  std::unique_ptr<Screenshot> screen(const std::string& name) {
    const std::string file = (machine_.root() / (name + ".png")).string();
    tool({KNT_SCREENSHOT, file});
    return std::make_unique<Screenshot>(file);
  }

  // Opens the picker, presses `words` and Return, and checks that the `count`th choice is `name`
  // in folder_. The picker lists folder_ first; after a choice it opens in the chosen folder, and
  // 上一级 brings it back.
  void choose_by_keys(size_t count, const std::vector<std::string>& words, const std::string& name) {
    click("BtnSelectPath");
    const std::string picker = await_box();
    ASSERT_FALSE(picker.empty());
    if (count > 1) {
      const uikit::Rect up = up_button();
      point_at(picker, (up.left + up.right) / 2, (up.top + up.bottom) / 2);
      tool({"xdotool", "click", "1"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      point_at(picker, 40, 20);
    }
    keys(words);
    keys({"key", "Return"});
    ASSERT_TRUE(box_gone());
    const std::string chosen = folder_ + "\\" + name;
    EXPECT_THAT(picked(count),
                HasSubstr("folder picked: " + chosen + " -> " + chosen + "\\Corvanta\n"));
  }

  std::string folder_;
};

struct ExitKeys {
  const char* what;
  std::vector<std::string> keys;
};

// The exit question opens with the focus on 确定 (its default button). Each of these moves the
// focus to 取消, and Return (or the keypad's Enter) then keeps the installer; Left, Up and
// Shift+Tab wrap round. Two steps right wrap back to 确定, which ends the run.
TEST_F(KeyboardUseTest, ArrowKeysAndTabMoveTheExitQuestionsFocusAndReturnPressesIt) {
  const std::vector<ExitKeys> to_cancel = {
      {"Right", {"Right", "Return"}},       {"Down", {"Down", "Return"}},
      {"Left", {"Left", "Return"}},         {"Up", {"Up", "Return"}},
      {"Tab", {"Tab", "Return"}},           {"Shift+Tab", {"shift+Tab", "Return"}},
      {"Right Right Left", {"Right", "Right", "Left", "Return"}},
      {"Right, keypad Enter", {"Right", "KP_Enter"}},
  };
  start_installer();
  for (const ExitKeys& c : to_cancel) {
    SCOPED_TRACE(c.what);
    click("BtnClose");
    ASSERT_FALSE(await_box().empty()) << "the exit question opened";
    std::vector<std::string> words = {"key", "--delay", "100"};
    words.insert(words.end(), c.keys.begin(), c.keys.end());
    keys(words);
    ASSERT_TRUE(box_gone()) << "the key answered the question";
    ASSERT_TRUE(installer_running()) << "取消 was pressed: the installer goes on";
  }
  click("BtnClose");
  ASSERT_FALSE(await_box().empty());
  keys({"key", "--delay", "100", "Right", "Right", "Return"});
  EXPECT_NE(wait_installer(std::chrono::seconds(30)), 0xFFFFFFFFu) << "确定 ends the run";
  EXPECT_THAT(install_log(), Not(HasSubstr("install into")));
}

// The focus mark moves with the focus on the exit question: Tab takes it from 确定 to 取消,
// a second Tab brings back the first picture, and Right draws what Tab drew.
TEST_F(KeyboardUseTest, TheExitQuestionDrawsWhichButtonHasTheFocus) {
  start_installer();
  const auto [box, at] = open_with("BtnClose");
  ASSERT_FALSE(box.empty());
  const uikit::Rect ok = right_button(at.width(), at.height(), 0, 2);
  const uikit::Rect cancel = right_button(at.width(), at.height(), 1, 2);
  auto on_ok = screen("focus-ok");
  keys({"key", "Tab"});
  auto on_cancel = screen("focus-cancel");
  keys({"key", "Tab"});
  auto back_on_ok = screen("focus-ok-again");
  keys({"key", "Right"});
  auto right_on_cancel = screen("focus-cancel-by-right");
  ASSERT_TRUE(on_ok->ok() && on_cancel->ok() && back_on_ok->ok() && right_on_cancel->ok());
  EXPECT_GT(differing(*on_ok, *on_cancel, at, ok), 20) << "确定 loses its focus mark";
  EXPECT_GT(differing(*on_ok, *on_cancel, at, cancel), 20) << "取消 gains the focus mark";
  EXPECT_EQ(differing(*on_ok, *back_on_ok, at, {0, 0, at.width(), at.height()}), 0);
  EXPECT_EQ(differing(*on_cancel, *right_on_cancel, at, {0, 0, at.width(), at.height()}), 0);
  keys({"key", "Escape"});
  EXPECT_TRUE(box_gone());
}

// The default look, the primary fill, marks the button that Return presses: on the exit question
// it goes with the focus to 取消 by Right and back to 确定 by Tab, as the focused push button of a
// Windows dialog becomes its default one; Return then presses the button that has it.
TEST_F(KeyboardUseTest, TheExitQuestionsDefaultLookFollowsTheFocus) {
  start_installer();
  const auto [box, at] = open_with("BtnClose");
  ASSERT_FALSE(box.empty());
  const uikit::Rect ok = right_button(at.width(), at.height(), 0, 2);
  const uikit::Rect cancel = right_button(at.width(), at.height(), 1, 2);
  const struct {
    const char* key;  // nullptr: as the box opens
    bool on_ok;
  } steps[] = {{nullptr, true}, {"Right", false}, {"Tab", true}, {"shift+Tab", false},
               {"Left", true},  {"Down", false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key ? step.key : "opened");
    if (step.key) keys({"key", step.key});
    auto s = screen("default-look");
    ASSERT_TRUE(s->ok());
    EXPECT_EQ(has_default_look(*s, at, ok), step.on_ok);
    EXPECT_EQ(has_default_look(*s, at, cancel), !step.on_ok);
  }
  keys({"key", "Return"});
  ASSERT_TRUE(box_gone()) << "Return answered the question";
  EXPECT_TRUE(installer_running()) << "取消, which had the default look, was pressed";
}

// In the picker the default look goes to whichever of 上一级, 确定 and 取消 has the focus, and back
// to 确定, the picker's default button, while the focus is in the path field or the list.
TEST_F(KeyboardUseTest, ThePickersDefaultLookFollowsTheFocusAndComesBackToOk) {
  fs::create_directories(host(folder_ + "\\Alpha"));
  start_installer();
  const auto [picker, at] = open_with("BtnSelectPath");
  ASSERT_FALSE(picker.empty());
  ASSERT_EQ(at.width(), kPickerWidth);
  const uikit::Rect buttons[] = {up_button(), right_button(kPickerWidth, kPickerHeight, 0, 2),
                                 right_button(kPickerWidth, kPickerHeight, 1, 2)};
  const auto expect_look_on = [&](size_t index, const char* name) {
    SCOPED_TRACE(name);
    auto s = screen(std::string("picker-default-") + name);
    ASSERT_TRUE(s->ok());
    for (size_t i = 0; i < std::size(buttons); ++i) {
      EXPECT_EQ(has_default_look(*s, at, buttons[i]), i == index) << "button " << i;
    }
  };
  expect_look_on(1, "opened");
  keys({"key", "Tab"});
  expect_look_on(1, "path");
  keys({"key", "Tab"});
  expect_look_on(0, "up");
  keys({"key", "Tab"});
  expect_look_on(1, "ok");
  keys({"key", "Tab"});
  expect_look_on(2, "cancel");
  point_at(picker, 120, kFirstRowTop + 13);  // Alpha, selected: the list takes the focus
  tool({"xdotool", "click", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  point_at(picker, 40, 20);
  expect_look_on(1, "list");
  keys({"key", "Return"});
  ASSERT_TRUE(box_gone());
  const std::string alpha = folder_ + "\\Alpha";
  EXPECT_THAT(picked(1), HasSubstr("folder picked: " + alpha + " -> " + alpha + "\\Corvanta"));
}

// The picker's buttons show the focus too: Tab from the list goes to the path field, then to
// 上一级, then to 确定.
TEST_F(KeyboardUseTest, ThePickerDrawsWhichButtonHasTheFocus) {
  start_installer();
  const auto [picker, at] = open_with("BtnSelectPath");
  ASSERT_FALSE(picker.empty());
  ASSERT_EQ(at.width(), kPickerWidth);
  const uikit::Rect ok = right_button(kPickerWidth, kPickerHeight, 0, 2);
  keys({"key", "Tab"});
  auto on_path = screen("picker-path");
  keys({"key", "Tab"});
  auto on_up = screen("picker-up");
  keys({"key", "Tab"});
  auto on_ok = screen("picker-ok");
  ASSERT_TRUE(on_path->ok() && on_up->ok() && on_ok->ok());
  EXPECT_GT(differing(*on_path, *on_up, at, up_button()), 20) << "上一级 gains the focus mark";
  EXPECT_EQ(differing(*on_path, *on_ok, at, up_button()), 0) << "and loses it again";
  EXPECT_GT(differing(*on_up, *on_ok, at, ok), 20) << "确定 gains the focus mark";
  keys({"key", "Escape"});
  EXPECT_TRUE(box_gone());
}

// The install window's buttons without a state image show the focus: the licence link (third
// Tab stop) and the folder button (fifth); the focus leaving them draws them as before.
TEST_F(KeyboardUseTest, TheWindowDrawsWhichButtonHasTheFocus) {
  start_installer();
  click_at(300, 120);  // the background: nothing there takes the focus or turns hot
  auto before = shot("window-before");
  keys({"key", "--delay", "80", "Tab", "Tab", "Tab"});
  auto on_link = shot("window-link");
  keys({"key", "--delay", "80", "Tab", "Tab"});
  auto on_folder = shot("window-folder");
  keys({"key", "Tab"});  // round to 快速安装
  auto after = shot("window-after");
  ASSERT_TRUE(before->ok() && on_link->ok() && on_folder->ok() && after->ok());
  const uikit::Rect origin{};
  const uikit::Rect link = rect_of("BtnLicenceLink"), folder = rect_of("BtnSelectPath");
  EXPECT_GT(differing(*before, *on_link, origin, link), 10) << "the link shows the focus";
  EXPECT_GT(differing(*before, *on_folder, origin, folder), 10) << "the folder button too";
  EXPECT_EQ(differing(*before, *on_folder, origin, link), 0) << "the link is drawn as before";
  EXPECT_EQ(differing(*before, *after, origin, folder), 0) << "the folder button as before";
}

// Tab gives the first stop, 快速安装, the focus; the keypad's Enter presses it as Return does.
TEST_F(KeyboardUseTest, TheKeypadsEnterPressesTheFocusedButton) {
  start_installer();
  click_at(300, 120);
  keys({"key", "Tab"});
  keys({"key", "KP_Enter"});
  EXPECT_THAT(await_log("install into ", 30), HasSubstr("install into " + folder_));
}

// In the picker's path field Up and Down move the caret as Left and Right do, as in Windows'
// one-line edit, so the typed name stays (the list does not take it over) and Return chooses it.
// The list keeps its keys once it, not the field, has the focus.
TEST_F(KeyboardUseTest, ThePickersPathFieldKeepsItsArrowKeys) {
  for (const char* name : {"Alpha", "Beta", "newname"}) {
    fs::create_directories(host(folder_ + "\\" + name));
  }
  start_installer();
  click("BtnSelectPath");
  const std::string picker = await_box();
  ASSERT_FALSE(picker.empty());
  point_at(picker, kPathX, kPathY);
  tool({"xdotool", "click", "1"});
  keys({"key", "End"});
  keys({"key", "--repeat", "80", "BackSpace"});
  keys({"type", folder_ + "\\newnme"});
  // The caret ends between "newn" and "me": Up twice, Left, then Down.
  keys({"key", "--delay", "80", "Up", "Up", "Left", "Down"});
  keys({"type", "a"});
  keys({"key", "Return"});
  ASSERT_TRUE(box_gone()) << "Return chooses the typed folder";
  const std::string typed = folder_ + "\\newname";
  EXPECT_THAT(picked(1), HasSubstr("folder picked: " + typed + " -> " + typed + "\\Corvanta"));

  // The picker opens in the chosen folder; 上一级 lists Alpha, Beta and newname again. A click
  // in the field and then on Alpha gives the list the focus: Down selects Beta.
  click("BtnSelectPath");
  const std::string again = await_box();
  ASSERT_FALSE(again.empty());
  const uikit::Rect up = up_button();
  for (const auto& [x, y] : {std::pair{(up.left + up.right) / 2, (up.top + up.bottom) / 2},
                             std::pair{kPathX, kPathY}, std::pair{120, kFirstRowTop + 13}}) {
    point_at(again, x, y);
    tool({"xdotool", "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  point_at(again, 40, 20);
  keys({"key", "Down"});
  keys({"key", "Return"});
  ASSERT_TRUE(box_gone());
  const std::string beta = folder_ + "\\Beta";
  EXPECT_THAT(picked(2), HasSubstr("folder picked: " + beta + " -> " + beta + "\\Corvanta"));
}

// The picker lists without case and with numbers by their value: each entry in turn is reached
// by Down and chosen. After a choice the picker opens in the chosen folder; 上一级 comes back.
TEST_F(KeyboardUseTest, ThePickerListsFoldersInWindowsOrder) {
  const std::vector<std::string> order = {"emoji😀", "f00", "F1", "f2", "f10", "LLLL"};
  for (const char* name : {"f10", "LLLL", "f2", "emoji😀", "F1", "f00"}) {
    fs::create_directories(host(folder_ + "\\" + name));
  }
  start_installer();
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    choose_by_keys(i + 1, {"key", "--repeat", std::to_string(i + 1), "--delay", "60", "Down"},
                   order[i]);
    if (HasFatalFailure()) return;
  }
}

// Folders put in from the host side under names Windows cannot hold ("a:b", "con", "x." and
// "y " with its trailing space, device names with a superscript digit, bytes that are no UTF-8
// text) are not listed, as Windows lists no such name: Down selects Good first and End selects
// x, each chosen as it is.
TEST_F(KeyboardUseTest, ThePickerListsOnlyNamesWindowsCanHold) {
  for (const char* name : {"a:b", "bad\xC3", "con", "COM\xC2\xB9", "Good", "lpt\xC2\xB2.txt", "x",
                           "x.", "y ", "\xFF\xFE"}) {
    fs::create_directories(host(folder_) / name);
  }
  start_installer();
  choose_by_keys(1, {"key", "Down"}, "Good");
  if (HasFatalFailure()) return;
  choose_by_keys(2, {"key", "End"}, "x");
}

}  // namespace
}  // namespace knt::e2e
