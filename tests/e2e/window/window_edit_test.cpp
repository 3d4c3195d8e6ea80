// The folder field as a person uses it, with real keys and the mouse: Ctrl+A and typing replace
// the folder, Shift with the arrows, Home and End selects, Backspace deletes the selection,
// Ctrl+C, Ctrl+X and Ctrl+V go through the desktop's clipboard (read and set with xclip), a drag
// and a Shift+click select, and the selection is drawn highlighted. The install then goes into
// the folder the field holds.
#include <optional>
#include <ostream>
#include <string>

#include <gmock/gmock.h>

#include "support/window_manager.h"
#include "window_fixture.h"

namespace knt::e2e {
namespace {

using ::testing::HasSubstr;

// Each test runs on a bare X server and under openbox, which moves the input focus itself.
enum class Desktop { Bare, Openbox };

const char* name_of(Desktop d) { return d == Desktop::Bare ? "Bare" : "Openbox"; }
void PrintTo(Desktop d, std::ostream* os) { *os << name_of(d); }
std::string desktop_name(const ::testing::TestParamInfo<Desktop>& info) {
  return name_of(info.param);
}

class EditFieldTest : public WindowRunTest, public ::testing::WithParamInterface<Desktop> {
 protected:
  void SetUp() override {
    WindowRunTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(knt::test::have_tool("xclip")) << "xclip is needed (tools/apt-packages.txt)";
    if (GetParam() == Desktop::Bare) return;
    ASSERT_TRUE(knt::test::have_tool("openbox")) << "openbox is needed (tools/apt-packages.txt)";
    wm_.emplace(xvfb_.display());
    ASSERT_TRUE(wm_->running()) << "openbox did not start";
  }

  // Pixels of the field drawn in the selection's highlight colour (Windows' #0078D7).
  int highlighted(const Screenshot& s) {
    const uikit::Rect r = rect_of("EditInstallPath");
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        const Rgb p = s.at(x, y);
        count += p.r < 20 && p.g > 105 && p.g < 135 && p.b > 200;
      }
    }
    return count;
  }

  std::optional<knt::test::WindowManager> wm_;
};

TEST_P(EditFieldTest, KeysSelectAndTheClipboardCopiesCutsAndPastes) {
  start_installer();
  tool({"xdotool", "windowfocus", "--sync", window_});
  click("EditInstallPath");
  keys({"key", "ctrl+a"});
  keys({"type", "--delay", "4", "C:\\Alpha\\Beta"});
  EXPECT_EQ(field_text(), "C:\\Alpha\\Beta") << "typing replaces the whole selected folder";

  // Shift+Left four times selects "Beta"; typing replaces it.
  keys({"key", "End"});
  keys({"key", "--delay", "60", "shift+Left", "shift+Left", "shift+Left", "shift+Left"});
  EXPECT_GT(highlighted(*shot("selected")), 40) << "the selection is highlighted";
  keys({"type", "--delay", "4", "Gamma"});
  EXPECT_EQ(field_text(), "C:\\Alpha\\Gamma");

  // Home, Shift+End and Ctrl+C copy the whole text; End, five Shift+Left and Ctrl+X cut "Gamma".
  keys({"key", "Home"});
  keys({"key", "shift+End"});
  keys({"key", "ctrl+c"});
  EXPECT_EQ(clipboard(), "C:\\Alpha\\Gamma");
  keys({"key", "End"});
  keys({"key", "--repeat", "5", "--delay", "60", "shift+Left"});
  keys({"key", "ctrl+x"});
  EXPECT_EQ(clipboard(), "Gamma");
  keys({"key", "End"});
  keys({"key", "shift+Home"});
  keys({"key", "shift+Right", "shift+Right", "shift+Right"});
  EXPECT_EQ(field_text(), "C:\\Alpha\\") << "the cut took Gamma alone";

  // Another program's text pasted at the caret; Shift+Home then Backspace deletes the selection
  // before a paste of the first line of a text.
  keys({"key", "End"});
  set_clipboard("Tools");
  keys({"key", "ctrl+v"});
  EXPECT_EQ(field_text(), "C:\\Alpha\\Tools");
  keys({"key", "End"});
  keys({"key", "--repeat", "5", "--delay", "60", "shift+Left"});
  keys({"key", "BackSpace"});
  set_clipboard("Corvanta Apps\nsecond line");
  keys({"key", "ctrl+v"});
  EXPECT_EQ(field_text(), "C:\\Alpha\\Corvanta Apps");

  click("BtnInstall");
  EXPECT_THAT(await_log("install into "), HasSubstr("install into C:\\Alpha\\Corvanta Apps"));
}

TEST_P(EditFieldTest, TheMouseSelectsByDragAndShiftClick) {
  start_installer();
  tool({"xdotool", "windowfocus", "--sync", window_});
  const uikit::Rect r = rect_of("EditInstallPath");
  const int y = (r.top + r.bottom) / 2;
  const int text_left = r.left + static_cast<int>(15 * scale_);
  // From the text's start to the field's right end: the whole folder, replaced by typing.
  tool({"xdotool", "mousemove", "--window", window_, std::to_string(text_left + 1),
        std::to_string(y)});
  tool({"xdotool", "mousedown", "1"});
  for (int x = text_left + 40; x < r.right; x += 60) {
    tool({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
  }
  tool({"xdotool", "mouseup", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GT(highlighted(*shot("dragged")), 200) << "the dragged selection is highlighted";
  keys({"type", "--delay", "4", "D:\\Dragged"});
  EXPECT_EQ(field_text(), "D:\\Dragged");

  // A click after the text's end puts the caret there; a Shift+click at its start selects it
  // all back to the caret; Delete empties the field.
  keys({"key", "End"});
  click_at(text_left + static_cast<int>(200 * scale_), y);
  tool({"xdotool", "mousemove", "--window", window_, std::to_string(text_left), std::to_string(y)});
  tool({"xdotool", "keydown", "shift"});
  tool({"xdotool", "click", "1"});
  tool({"xdotool", "keyup", "shift"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  keys({"key", "ctrl+c"});
  EXPECT_EQ(clipboard(), "D:\\Dragged") << "the Shift+click selected from the caret";
  keys({"key", "Delete"});
  keys({"type", "--delay", "4", "C:\\Clicked"});
  EXPECT_EQ(field_text(), "C:\\Clicked");
}

// A paste far past the field's limit leaves the 32,767 characters a rich edit holds, and the
// window goes on answering keys: typing at the limit adds nothing, Backspace makes room for the
// next character. The field's text is then copied out and read back, waited for at most 10 s
// (a window that paints in time quadratic in the text would take minutes).
TEST_P(EditFieldTest, ALongPasteIsCutToTheLimitAndTheWindowAnswersTheNextKeys) {
  start_installer();
  tool({"xdotool", "windowfocus", "--sync", window_});
  click("EditInstallPath");
  set_clipboard("C:\\" + std::string(39997, 'x'));
  keys({"key", "ctrl+a"});
  keys({"key", "ctrl+v"});
  keys({"type", "Y"});
  keys({"key", "BackSpace"});
  keys({"type", "Z"});
  keys({"key", "ctrl+a"});
  keys({"key", "ctrl+c"});
  const std::string expected = "C:\\" + std::string(32763, 'x') + "Z";
  std::string copied;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    copied = tool({"xclip", "-selection", "clipboard", "-out"}, 10).output;
    if (copied == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(copied.size(), expected.size());
  EXPECT_TRUE(copied == expected) << "the field holds the limit, its last character typed";
}

INSTANTIATE_TEST_SUITE_P(Desktops, EditFieldTest,
                         ::testing::Values(Desktop::Bare, Desktop::Openbox), desktop_name);

}  // namespace
}  // namespace knt::e2e
