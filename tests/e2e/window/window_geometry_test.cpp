// Where the install window and its boxes lie on a 1280 x 1024 screen at 150 % and 200 %, read
// back with xdotool as a window manager would see them, and what the boxes show: the whole text,
// wrapped inside the box, at the window's scale, centred on the window.
#include <optional>

#include <gmock/gmock.h>

#include "window_fixture.h"

namespace knt::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr uikit::Rect kScreen{0, 0, 1280, 1024};

bool inside(const uikit::Rect& inner, const uikit::Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

std::pair<int, int> centre(const uikit::Rect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

bool inked(const Rgb& p) { return p.r < 120 && p.g < 120 && p.b < 140; }

// What a box's text area shows: how many bands of text lines, and the rightmost inked column.
struct TextInk {
  int lines = 0;
  int rightmost = -1;
  int lowest = -1;
};

class GeometryTest : public WindowRunTest {
 protected:
  explicit GeometryTest(int dpi) : WindowRunTest(dpi) {}

  std::unique_ptr<Screenshot> screen(const std::string& name) {
    const std::string file = (machine_.root() / (name + ".png")).string();
    tool({KNT_SCREENSHOT, file});
    return std::make_unique<Screenshot>(file);
  }

  // The ink between the box's caption and its button row, inside the box's border.
  TextInk text_ink(const Screenshot& s, const uikit::Rect& box) {
    TextInk ink;
    const int top = box.top + static_cast<int>(36 * scale_) + 1;
    const int bottom = box.bottom - static_cast<int>(52 * scale_);
    bool in_line = false;
    for (int y = top; y < bottom; ++y) {
      bool row = false;
      for (int x = box.left + 2; x < box.right - 2; ++x) {
        // The icon's sign is white on colour; only the dark text counts.
        if (!inked(s.at(x, y))) continue;
        row = true;
        ink.rightmost = std::max(ink.rightmost, x);
        ink.lowest = y;
      }
      if (row && !in_line) ++ink.lines;
      in_line = row;
    }
    return ink;
  }

  // The text shows whole: inside its right margin and above the buttons.
  void expect_text_inside(const Screenshot& s, const uikit::Rect& box, int lines) {
    const TextInk ink = text_ink(s, box);
    EXPECT_GE(ink.lines, lines) << "the text wraps into its lines";
    EXPECT_LT(ink.rightmost, box.right - static_cast<int>(16 * scale_))
        << "no text runs into the box's right edge";
    EXPECT_LT(ink.lowest, box.bottom - static_cast<int>(52 * scale_) - 2);
  }

  // The caption bar of a box is 36 layout pixels high at the window's scale.
  void expect_scaled_caption(const Screenshot& s, const uikit::Rect& box) {
    const Rgb bar = s.at(box.left + 4, box.top + static_cast<int>(32 * scale_));
    const Rgb below = s.at(box.left + 4, box.top + static_cast<int>(40 * scale_));
    EXPECT_TRUE(bar.r < 250 && bar.b > 245) << "the caption bar reaches 32 layout pixels";
    EXPECT_TRUE(below.r > 250 && below.g > 250) << "the white body starts below 36";
  }

  // Clicks the right-hand button of a box's button row (OK of a one-button box, or Cancel).
  void click_last_button(const uikit::Rect& box) {
    const int x = box.right - static_cast<int>(60 * scale_);
    const int y = box.bottom - static_cast<int>(29 * scale_);
    tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    tool({"xdotool", "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }

  // Clicks install and checks the box that opens: on the screen, centred on `main`, its caption
  // at the window's scale and its whole text in at least `lines` lines. Returns where it is, or
  // nothing when no box opened or no screenshot could be taken.
  std::optional<uikit::Rect> expect_box_on(const uikit::Rect& main, const char* name, int lines) {
    click("BtnInstall");
    const std::string box = await_second_window();
    EXPECT_FALSE(box.empty()) << name;
    if (box.empty()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uikit::Rect b = geometry(box);
    EXPECT_TRUE(inside(b, kScreen)) << name;
    EXPECT_NEAR(centre(b).first, centre(main).first, 1) << name << " centred on its window";
    EXPECT_NEAR(centre(b).second, centre(main).second, 1) << name;
    auto shot = screen(name);
    EXPECT_TRUE(shot->ok()) << name;
    if (!shot->ok()) return std::nullopt;
    expect_scaled_caption(*shot, b);
    expect_text_inside(*shot, b, lines);
    return b;
  }
};

class At200Test : public GeometryTest {
 protected:
  At200Test() : GeometryTest(192) {}
};

class At150Test : public GeometryTest {
 protected:
  At150Test() : GeometryTest(144) {}
};

TEST_F(At200Test, TheWindowIsCentredWholeOnTheScreenAndTheFreeSpaceBoxOnTheWindow) {
  machine_.set("volumes", nlohmann::json::array({{{"letter", "C"}, {"free_bytes", 1048576}}}));
  start_installer();
  ASSERT_FALSE(window_.empty());
  const uikit::Rect main = geometry(window_);
  EXPECT_EQ(main, (uikit::Rect{40, 52, 1240, 972})) << "1200 x 920, centred after the scale";
  const uikit::Rect close = rect_of("BtnClose");
  EXPECT_LE(main.left + close.right, kScreen.right) << "the close button is on the screen";

  const auto b = expect_box_on(main, "free-space-box", 1);
  ASSERT_TRUE(b);

  click_last_button(*b);
  EXPECT_EQ(visible_windows(), window_ + "\n")
      << "OK closes the box and the window stays";
  EXPECT_THAT(calls("corvanta_helper.exe"), IsEmpty());
}

TEST_F(At150Test, TheRuntimeBoxWrapsItsWholeTextAndOpensOnTheMovedWindow) {
  register_runtime("121.0.100.1", reg::Root::LocalMachine);
  set_value(reg::Root::CurrentUser, kRuntimeKey, "pv", reg::Value::string("121.0.100.1"));
  set_standin("webview2_bootstrapper", {{"version", ""}});
  start_installer();
  ASSERT_FALSE(window_.empty());
  EXPECT_EQ(geometry(window_), (uikit::Rect{190, 167, 1090, 857})) << "centred after the scale";
  tool({"xdotool", "windowmove", window_, "20", "30"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uikit::Rect main = geometry(window_);
  ASSERT_EQ(main.left, 20);

  // Two lines of advice, a blank line, then the code.
  const auto b = expect_box_on(main, "runtime-box", 3);
  ASSERT_TRUE(b);

  click_last_button(*b);
  EXPECT_EQ(wait_installer(), 0u) << "OK on the failure box closes the window";
}

TEST_F(At150Test, TheFolderPickerHasItsTitleScaleAndFolderGlyphs) {
  fs::create_directories(host(default_folder() + "\\Plugins"));
  start_installer();
  ASSERT_FALSE(window_.empty());
  const uikit::Rect main = geometry(window_);

  click("BtnSelectPath");
  const std::string picker = await_second_window();
  ASSERT_FALSE(picker.empty()) << "the folder picker";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(tool({"xdotool", "getwindowname", picker}).output, "选择文件夹\n");
  const uikit::Rect p = geometry(picker);
  EXPECT_EQ(p.width(), 690);
  EXPECT_EQ(p.height(), 630);
  EXPECT_NEAR(centre(p).first, centre(main).first, 1);
  EXPECT_NEAR(centre(p).second, centre(main).second, 1);
  auto shot = screen("picker");
  ASSERT_TRUE(shot->ok());
  expect_scaled_caption(*shot, p);
  // The first entry (Plugins) starts with a folder in yellow, left of its name.
  const Rgb glyph = shot->at(p.left + static_cast<int>(34 * scale_),
                             p.top + static_cast<int>(98 * scale_));
  EXPECT_TRUE(glyph.r > 200 && glyph.g > 140 && glyph.b < 120)
      << glyph.r << "," << glyph.g << "," << glyph.b;

  click_last_button(p);
  EXPECT_EQ(visible_windows(), window_ + "\n")
      << "Cancel closes the picker";
  EXPECT_THAT(install_log(), Not(HasSubstr("folder picked")));
}

}  // namespace
}  // namespace knt::e2e
