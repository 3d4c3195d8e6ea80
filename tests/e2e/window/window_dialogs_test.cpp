// The boxes and the folder picker of the window run as a person uses them, with no answers file:
// the picker's entries clicked (select, open, up) and chosen, its list scrolled to the last of
// many folders by the wheel, the keys and the scroll bar, and Escape and Return in the boxes and
// the picker.
#include <gmock/gmock.h>

#include "uikit/box_layout.h"
#include "window_fixture.h"

namespace knt::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace m = uikit::box_metrics;

// The picker's parts in its layout pixels (460 x 420): the rows of its list, 26 high from 84 on,
// the scroll bar at the list's right edge, and the button row.
constexpr int kPickerWidth = 460;
constexpr int kPickerHeight = 420;
constexpr int kFirstRowTop = 84;
constexpr int kRowHeight = 26;
constexpr int kVisibleRows = 10;
constexpr int kScrollBarX = kPickerWidth - 16 - 4;
constexpr int kButtonY = kPickerHeight - m::kButtonRowHeight + m::kButtonRowInset.top +
                         m::kButtonHeight / 2;
constexpr int kCancelX = kPickerWidth - m::kButtonRowInset.right - m::kButtonWidth / 2;
constexpr int kOkX = kCancelX - m::kButtonWidth - m::kButtonGap;
constexpr int kUpX = m::kButtonRowInset.left + m::kButtonGap + m::kButtonWidth / 2;

class DialogUseTest : public WindowRunTest {
 protected:
  void SetUp() override {
    WindowRunTest::SetUp();
    folder_ = default_folder();
    fs::create_directories(host(folder_));
  }

  // Opens the picker with the folder button.
  void open_picker() {
    click("BtnSelectPath");
    picker_ = await_second_window();
    ASSERT_FALSE(picker_.empty()) << "the folder picker opened";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  // Points at (x, y) of `window` in its layout pixels.
  void point_at(const std::string& window, int x, int y) {
    tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  void click_in(const std::string& window, int x, int y, int clicks = 1) {
    point_at(window, x, y);
    tool({"xdotool", "click", "--repeat", std::to_string(clicks), "--delay", "80", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  void click_entry(int row, int clicks = 1) {
    click_in(picker_, 120, kFirstRowTop + row * kRowHeight + kRowHeight / 2, clicks);
  }

  // Whether the box or picker is gone within a few seconds: the install window alone is left.
  bool box_gone() {
    for (int i = 0; i < 20; ++i) {
      if (visible_windows() == window_ + "\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  // Points at the box that opened (keys go to the window under the pointer), checks its title
  // and presses `key`.
  void key_in_box(const std::string& title, const std::string& key) {
    const std::string box = await_second_window();
    ASSERT_FALSE(box.empty()) << title << " opened";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(tool({"xdotool", "getwindowname", box}).output, title + "\n");
    point_at(box, 40, 20);
    keys({"key", key});
  }

  bool installer_running() {
    return installer_ && !installer_->wait(std::chrono::milliseconds(300));
  }

  std::string folder_;
  std::string picker_;
};

// Select, open and up with the mouse, then a folder is chosen, and the install lands in it. The
// pointer moves over the list between the clicks, as a hand does.
TEST_F(DialogUseTest, TheMouseSelectsOpensGoesUpAndChoosesAFolderThatTheInstallUses) {
  fs::create_directories(host(folder_ + "\\Alpha"));
  fs::create_directories(host(folder_ + "\\Beta\\Inner"));
  start_installer();
  open_picker();
  click_entry(1);  // Beta, selected
  point_at(picker_, 200, kFirstRowTop + 4);
  point_at(picker_, 150, kFirstRowTop + 2 * kRowHeight);
  click_entry(1, 2);  // Beta, opened: it lists Inner
  click_entry(0);     // Inner, selected
  click_in(picker_, kOkX, kButtonY);
  ASSERT_TRUE(box_gone()) << "OK closes the picker";
  const std::string inner = folder_ + "\\Beta\\Inner";
  EXPECT_THAT(await_log("folder picked: " + inner, 10),
              HasSubstr("folder picked: " + inner + " -> " + inner + "\\Corvanta"));

  // The picker opens at the chosen folder (the base name is not there yet); up twice lists
  // Alpha and Beta again.
  open_picker();
  click_in(picker_, kUpX, kButtonY);
  click_in(picker_, kUpX, kButtonY);
  click_entry(0);  // Alpha
  click_in(picker_, kOkX, kButtonY);
  ASSERT_TRUE(box_gone());
  const std::string alpha = folder_ + "\\Alpha";
  ASSERT_THAT(await_log("folder picked: " + alpha, 10),
              HasSubstr("folder picked: " + alpha + " -> " + alpha + "\\Corvanta"));

  click("BtnInstall");
  EXPECT_THAT(await_log("[Progress] show_complete_view_shown"),
              HasSubstr("install into " + alpha + "\\Corvanta"));
  EXPECT_TRUE(exists(alpha + "\\Corvanta\\Corvanta.exe"));
  EXPECT_FALSE(exists(folder_ + "\\Corvanta.exe"));
}

// A click in the list takes the focus from 上一级 clicked before it: Return then chooses the
// selected folder with the default button instead of going up once more.
TEST_F(DialogUseTest, ReturnAfterUpAndAClickInTheListChoosesTheSelectedFolder) {
  fs::create_directories(host(folder_ + "\\Alpha\\Inner"));
  start_installer();
  open_picker();
  click_entry(0, 2);                  // Alpha, opened: it lists Inner
  click_in(picker_, kUpX, kButtonY);  // back where Alpha is listed; 上一级 has the focus
  click_entry(0);                     // Alpha, selected
  keys({"key", "Return"});
  ASSERT_TRUE(box_gone()) << "Return chooses the selected folder";
  const std::string alpha = folder_ + "\\Alpha";
  EXPECT_THAT(await_log("folder picked: " + alpha, 10),
              HasSubstr("folder picked: " + alpha + " -> " + alpha + "\\Corvanta"));
}

enum class Scroll { Wheel, Keys, ScrollBar };

const char* name_of(Scroll way) {
  switch (way) {
    case Scroll::Wheel: return "Wheel";
    case Scroll::Keys: return "Keys";
    default: return "ScrollBar";
  }
}

void PrintTo(Scroll way, std::ostream* os) { *os << name_of(way); }

class PickerScrollTest : public DialogUseTest, public ::testing::WithParamInterface<Scroll> {};

// Thirty-one folders, ten rows in view: the last one is reached and chosen.
TEST_P(PickerScrollTest, TheLastOfManyFoldersIsReachedAndChosen) {
  for (int i = 1; i <= 30; ++i) {
    const std::string name = (i < 10 ? "Folder0" : "Folder") + std::to_string(i);
    fs::create_directories(host(folder_ + "\\" + name));
  }
  // A name too long for its row sorts first; it shows elided and takes its row like any other.
  fs::create_directories(
      host(folder_ + "\\A folder with a name far too long to show whole in the list of the picker"));
  start_installer();
  open_picker();
  switch (GetParam()) {
    case Scroll::Wheel:
      point_at(picker_, 150, kFirstRowTop + 3 * kRowHeight);
      tool({"xdotool", "click", "--repeat", "8", "--delay", "60", "5"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      click_entry(kVisibleRows - 1);
      click_in(picker_, kOkX, kButtonY);
      break;
    case Scroll::Keys:
      point_at(picker_, 150, 20);
      keys({"key", "Down"});
      keys({"key", "--delay", "80", "Page_Down", "Page_Down", "Page_Down"});
      keys({"key", "--delay", "80", "Down", "Down", "Down"});
      keys({"key", "Return"});
      break;
    case Scroll::ScrollBar:
      for (int i = 0; i < 3; ++i) {
        // Low on the track, below the thumb: a page down.
        click_in(picker_, kScrollBarX, kFirstRowTop + kVisibleRows * kRowHeight - 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
      }
      click_entry(kVisibleRows - 1);
      click_in(picker_, kOkX, kButtonY);
      break;
  }
  ASSERT_TRUE(box_gone()) << "the picker closed with a choice";
  const std::string last = folder_ + "\\Folder30";
  EXPECT_THAT(await_log("folder picked: ", 10),
              HasSubstr("folder picked: " + last + " -> " + last + "\\Corvanta"));
}

INSTANTIATE_TEST_SUITE_P(Ways, PickerScrollTest,
                         ::testing::Values(Scroll::Wheel, Scroll::Keys, Scroll::ScrollBar),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// Escape cancels the picker; Return presses its default button, OK.
TEST_F(DialogUseTest, EscapeCancelsThePickerAndReturnChoosesTheShownFolder) {
  start_installer();
  open_picker();
  point_at(picker_, 150, 20);
  keys({"key", "Escape"});
  ASSERT_TRUE(box_gone()) << "Escape closes the picker";
  EXPECT_THAT(install_log(), Not(HasSubstr("folder picked")));

  open_picker();
  point_at(picker_, 150, 20);
  keys({"key", "Return"});
  ASSERT_TRUE(box_gone()) << "Return closes the picker";
  EXPECT_THAT(await_log("folder picked: ", 10),
              HasSubstr("folder picked: " + folder_ + " -> " + folder_));
}

// The exit question (OK and Cancel): Escape answers Cancel and the window stays; Return presses
// the focused default button, OK, and the run ends.
TEST_F(DialogUseTest, EscapeCancelsTheExitQuestionAndReturnAnswersOk) {
  start_installer();
  click("BtnClose");
  key_in_box("提醒", "Escape");
  EXPECT_TRUE(box_gone()) << "Escape answers the question";
  EXPECT_TRUE(installer_running()) << "Cancel keeps the window";

  click("BtnClose");
  key_in_box("提醒", "Return");
  EXPECT_NE(wait_installer(std::chrono::seconds(30)), 0xFFFFFFFFu) << "OK ends the run";
}

// The invalid-folder box has OK alone: Escape answers it as OK does, and the options stay.
TEST_F(DialogUseTest, EscapeAnswersTheOkOnlyBox) {
  start_installer();
  click("EditInstallPath");
  keys({"key", "End"});
  keys({"key", "--repeat", "80", "BackSpace"});
  keys({"type", "relative\\folder"});
  click("BtnInstall");
  key_in_box("错误", "Escape");
  EXPECT_TRUE(box_gone()) << "Escape answers the box";
  EXPECT_TRUE(installer_running());
  EXPECT_THAT(install_log(), HasSubstr("install folder refused: relative\\folder"));

  click("BtnInstall");
  key_in_box("错误", "Return");
  EXPECT_TRUE(box_gone()) << "Return presses OK";
  EXPECT_TRUE(installer_running());
  EXPECT_THAT(install_log(), Not(HasSubstr("install into")));
  EXPECT_THAT(calls("corvanta_helper.exe"), IsEmpty());
}

// A folder typed into the picker's path field under a device name with a superscript digit is
// taken by the picker as typed, and the install click refuses it as it refuses a typed install
// folder: the invalid-folder box, and nothing of it is made.
TEST_F(DialogUseTest, ADeviceNameTypedInThePickerIsRefusedByTheInstallClick) {
  ASSERT_TRUE(knt::test::have_tool("xclip")) << "xclip is needed (tools/apt-packages.txt)";
  start_installer();
  open_picker();
  const std::string device = folder_ + "\\LPT\xC2\xB3";
  click_in(picker_, kPickerWidth / 2, 36 + 8 + 15);  // the path field
  ASSERT_EQ(type_in_field(device), device) << "the path field holds the folder as typed";
  click_in(picker_, kOkX, kButtonY);
  ASSERT_TRUE(box_gone()) << "OK closes the picker";
  ASSERT_THAT(await_log("folder picked: ", 10),
              HasSubstr("folder picked: " + device + " -> " + device + "\\Corvanta"));
  click("BtnInstall");
  key_in_box("错误", "Return");
  EXPECT_TRUE(box_gone()) << "the invalid-folder box";
  EXPECT_THAT(install_log(), HasSubstr("install folder refused: " + device + "\\Corvanta"));
  EXPECT_FALSE(fs::exists(host(folder_) / "LPT\xC2\xB3")) << "nothing of it is made";
  EXPECT_THAT(install_log(), Not(HasSubstr("install into")));
}

}  // namespace
}  // namespace knt::e2e
