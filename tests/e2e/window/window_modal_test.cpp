// A box or the folder picker is modal on the install window as on Windows, with and without a
// window manager: when it closes, the keys reach the window's focused control again without a
// click; a user's close of the window while it runs reaches the box, not the window; and it
// opens centred on the window where the window stands, at the screen's corner too.
#include <optional>
#include <sstream>

#include <gmock/gmock.h>

#include "platform/file.h"
#include "platform/windows.h"
#include "support/window_manager.h"
#include "window_fixture.h"
#include "wm_close.h"

namespace knt::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

enum class Desktop { Bare, Openbox };
enum class Opened { InvalidFolderBox, Picker };

struct ModalCase {
  const char* what;
  Desktop desktop;
  Opened opened;
};

const char* name_of(Desktop d) { return d == Desktop::Bare ? "Bare" : "Openbox"; }
void PrintTo(Desktop d, std::ostream* os) { *os << name_of(d); }
void PrintTo(const ModalCase& c, std::ostream* os) { *os << c.what; }

// The invalid-folder box (OK alone) and the folder picker, each without and with a window manager.
constexpr ModalCase kCases[] = {{"BoxBare", Desktop::Bare, Opened::InvalidFolderBox},
                                {"PickerBare", Desktop::Bare, Opened::Picker},
                                {"BoxOpenbox", Desktop::Openbox, Opened::InvalidFolderBox},
                                {"PickerOpenbox", Desktop::Openbox, Opened::Picker}};

std::string case_name(const ::testing::TestParamInfo<ModalCase>& info) { return info.param.what; }

class ModalTest : public WindowRunTest {
 protected:
  // Starts the window manager when `desktop` has one; before the installer, which asks at its
  // start whether one runs.
  void use_desktop(Desktop desktop) {
    if (desktop != Desktop::Openbox) return;
    ASSERT_TRUE(knt::test::have_tool("openbox")) << "openbox is needed (tools/apt-packages.txt)";
    wm_.emplace(xvfb_.display());
    ASSERT_TRUE(wm_->running()) << "openbox did not start";
  }

  // The installer's visible windows (the install window first), once there are `count` of
  // them (at most 30 s).
  std::vector<std::string> await_windows(size_t count) {
    std::vector<std::string> ids;
    for (int attempt = 0; attempt < 120; ++attempt) {
      ids.clear();
      std::istringstream lines(visible_windows());
      for (std::string id; std::getline(lines, id);) {
        if (!id.empty()) ids.push_back(id);
      }
      if (ids.size() == count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return ids;
  }

  // Whether the box or picker is gone: the install window alone is left (at most 30 s).
  bool box_gone() { return await_windows(1).size() == 1; }

  void type_folder(const std::string& text) {
    click("EditInstallPath");
    keys({"key", "End"});
    keys({"key", "--repeat", "80", "BackSpace"});
    keys({"type", text});
  }

  // Opens the box or the picker with its button; the box's window, or "" when none came.
  std::string open(Opened opened) {
    click(opened == Opened::Picker ? "BtnSelectPath" : "BtnInstall");
    const std::string box = await_second_window();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return box;
  }

  bool installer_running(std::chrono::milliseconds wait) {
    return installer_ && !installer_->wait(wait);
  }

  std::optional<knt::test::WindowManager> wm_;
};

class ModalFocusTest : public ModalTest, public ::testing::WithParamInterface<ModalCase> {};

// The keys go where the desktop's focus is, never where the pointer rests: the box is answered
// with a key, and the next keys reach the button that opened it (which presses it again with
// Space), then a click in the folder field takes them there. Typed letters do nothing to a button.
TEST_P(ModalFocusTest, AfterTheBoxTheKeysReachTheWindowsFocusedControlWithoutAClick) {
  const ModalCase c = GetParam();
  use_desktop(c.desktop);
  start_installer();
  type_folder("rel");
  ASSERT_FALSE(open(c.opened).empty()) << "the box opened";
  keys({"key", c.opened == Opened::Picker ? "Escape" : "Return"});
  ASSERT_TRUE(box_gone()) << "the key reached the box";
  keys({"type", "XYZ"});
  keys({"key", "space"});
  EXPECT_FALSE(await_second_window().empty())
      << "Space reached the button that held the focus: the box opened again";
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  keys({"key", "Escape"});
  ASSERT_TRUE(box_gone()) << "Escape reached the second box";

  click("EditInstallPath");
  keys({"key", "End"});
  keys({"type", "QQ"});
  click("BtnInstall");
  ASSERT_FALSE(await_second_window().empty()) << "the invalid-folder box";
  EXPECT_THAT(await_log("install folder refused: relQQ", 10),
              HasSubstr("install folder refused: relQQ\n"));
  EXPECT_TRUE(installer_running(std::chrono::milliseconds(0)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ModalFocusTest, ::testing::ValuesIn(kCases), case_name);

class ModalCloseTest : public ModalTest, public ::testing::WithParamInterface<ModalCase> {};

// The window manager's close of the install window while a box runs reaches the box, as Escape
// does (the box with OK alone is answered, the picker cancelled); the options view stays. With no
// box, the same close ends the run as before.
TEST_P(ModalCloseTest, AWindowManagersCloseOfTheWindowGoesToItsBox) {
  const ModalCase c = GetParam();
  use_desktop(c.desktop);
  start_installer();
  type_folder("rel");
  ASSERT_FALSE(open(c.opened).empty()) << "the box opened";
  ASSERT_TRUE(send_wm_delete_window(xvfb_.display(), window_));
  EXPECT_TRUE(box_gone()) << "the close answered the box";
  EXPECT_TRUE(installer_running(std::chrono::milliseconds(1000))) << "the run goes on";
  EXPECT_EQ(await_windows(1), std::vector<std::string>{window_}) << "the window stays";
  EXPECT_THAT(install_log(), Not(HasSubstr("folder picked")));
  EXPECT_THAT(install_log(), Not(HasSubstr("install into")));

  ASSERT_TRUE(send_wm_delete_window(xvfb_.display(), window_));
  EXPECT_EQ(wait_installer(std::chrono::seconds(30)), 0u) << "with no box the close ends the run";
}

INSTANTIATE_TEST_SUITE_P(Cases, ModalCloseTest, ::testing::ValuesIn(kCases), case_name);

// A WM_CLOSE that a program posts (taskkill without /F) is no user's close: it reaches the window
// as on Windows, and on the options view the run ends, box and all.
TEST_F(ModalTest, APostedCloseStillEndsTheRunWithABoxOpen) {
  start_installer();
  type_folder("rel");
  ASSERT_FALSE(open(Opened::InvalidFolderBox).empty()) << "the box opened";
  auto window = platform::windows::find_window("CDlgInstall", std::nullopt);
  ASSERT_TRUE(window && *window);
  ASSERT_TRUE(platform::windows::post_message((*window)->hwnd, platform::windows::kWmClose));
  EXPECT_EQ(wait_installer(std::chrono::seconds(30)), 0u);
}

class DesktopTest : public ModalTest, public ::testing::WithParamInterface<Desktop> {};

// The install thread's box is up (the payload cannot be unpacked) when the user closes the
// install window through the window manager: the close goes to the box, as Escape would (it has
// OK alone), and no exit question opens over it; the script then ends the run as it does after
// its box.
TEST_P(DesktopTest, AWindowManagersCloseDuringTheInstallThreadsBoxGoesToThatBox) {
  use_desktop(GetParam());
  const std::string program = default_folder() + "\\Corvanta.exe";
  fs::create_directories(host(default_folder()));
  std::ofstream(host(program)) << "earlier";
  // Held without write sharing, so the payload cannot be unpacked and the script shows its box.
  auto held = platform::open_file(program, {.access = platform::kAccessRead,
                                            .share = platform::kShareRead});
  ASSERT_TRUE(held) << held.error().message;
  start_installer();
  click("BtnInstall");
  ASSERT_EQ(await_windows(2).size(), 2u) << "the install thread's box";
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(send_wm_delete_window(xvfb_.display(), window_));
  EXPECT_EQ(wait_installer(std::chrono::seconds(20)), 0u)
      << "the close answered the install thread's box, and the script ended the run";
}

// The window moved to the screen's corner, then the exit question and the picker open centred on
// it there (a move to the corner is a move like any other).
TEST_P(DesktopTest, BoxesOpenCentredOnTheWindowMovedToTheCorner) {
  use_desktop(GetParam());
  start_installer();
  ASSERT_EQ(tool({"xdotool", "windowmove", "--sync", window_, "0", "0"}).exit_code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uikit::Rect main = geometry(window_);
  ASSERT_EQ(main.left, 0);
  ASSERT_EQ(main.top, 0);
  for (const char* button : {"BtnClose", "BtnSelectPath"}) {
    click(button);
    const std::string box = await_second_window();
    ASSERT_FALSE(box.empty()) << button;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const uikit::Rect b = geometry(box);
    EXPECT_NEAR((b.left + b.right) / 2, (main.left + main.right) / 2, 1) << button;
    EXPECT_NEAR((b.top + b.bottom) / 2, (main.top + main.bottom) / 2, 1) << button;
    keys({"key", "Escape"});
    ASSERT_TRUE(box_gone()) << button;
  }
  EXPECT_TRUE(installer_running(std::chrono::milliseconds(0)));
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTest, ::testing::Values(Desktop::Bare, Desktop::Openbox),
                         [](const auto& info) { return std::string(name_of(info.param)); });

}  // namespace
}  // namespace knt::e2e
