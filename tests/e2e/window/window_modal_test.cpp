// A box or the folder picker is modal on the install window as on Windows, with and without a
// window manager: when it closes, the keys reach the window's focused control again without a
// click; a user's close of the window while it runs reaches the box, not the window; it opens
// centred on the window where the window stands, at the screen's corner too; and a click on the
// window leaves it in front with the keys, as it is transient for and modal to the window (a box
// over a box, to the box beneath).
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/windows.h"
#include "support/window_manager.h"
#include "window_fixture.h"
#include "wm_close.h"

namespace knt::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

enum class Desktop { Bare, Openbox };
enum class Opened { InvalidFolderBox, ExitQuestion, Picker };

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
    click(opened == Opened::Picker         ? "BtnSelectPath"
          : opened == Opened::ExitQuestion ? "BtnClose"
                                           : "BtnInstall");
    const std::string box = await_second_window();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return box;
  }

  bool installer_running(std::chrono::milliseconds wait) {
    return installer_ && !installer_->wait(wait);
  }

  // An X window id as xdotool prints it (decimal) or xprop does (hexadecimal).
  static unsigned long x_id(const std::string& text) {
    return std::strtoul(text.c_str(), nullptr, 0);
  }

  // The windows an xprop line names after its "#", in their order there.
  static std::vector<unsigned long> ids_after_hash(const std::string& line) {
    std::vector<unsigned long> ids;
    const size_t hash = line.find('#');
    if (hash == std::string::npos) return ids;
    std::istringstream words(line.substr(hash + 1));
    for (std::string word; std::getline(words >> std::ws, word, ',');) ids.push_back(x_id(word));
    return ids;
  }

  // The window that `window` is transient for (WM_TRANSIENT_FOR); 0 when none.
  unsigned long transient_for(const std::string& window) {
    const auto ids = ids_after_hash(tool({"xprop", "-id", window, "WM_TRANSIENT_FOR"}).output);
    return ids.empty() ? 0 : ids.front();
  }

  // The window's states (_NET_WM_STATE) as xprop prints them.
  std::string wm_state(const std::string& window) {
    return tool({"xprop", "-id", window, "_NET_WM_STATE"}).output;
  }

  // The top-level windows from the bottom up: the window manager's list when one runs, else the
  // X server's own order (xwininfo names the topmost first).
  std::vector<unsigned long> stacking() {
    if (wm_) return ids_after_hash(tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).output);
    std::vector<unsigned long> ids;
    std::istringstream lines(tool({"xwininfo", "-root", "-children"}).output);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string first;
      words >> first;
      if (first.starts_with("0x")) ids.push_back(x_id(first));
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
  }

  // Whether `upper` lies above `lower` in the stacking order.
  bool above(const std::string& upper, const std::string& lower) {
    const auto order = stacking();
    const auto up = std::find(order.begin(), order.end(), x_id(upper));
    const auto low = std::find(order.begin(), order.end(), x_id(lower));
    return up != order.end() && low != order.end() && up > low;
  }

  // Clicks the install window near its bottom left corner, on no control and beside the box
  // (which opens centred on the window).
  void click_beside(const std::string& box) {
    const uikit::Rect owner = geometry(window_);
    const uikit::Rect b = geometry(box);
    const int x = 20, y = owner.height() - 20;
    ASSERT_FALSE(b.contains(owner.left + x, owner.top + y)) << "the point is beside the box";
    click_at(x, y);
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

// The invalid-folder box, the exit question and the folder picker, each without and with a window
// manager.
constexpr ModalCase kOwnerClickCases[] = {
    {"BoxBare", Desktop::Bare, Opened::InvalidFolderBox},
    {"ExitQuestionBare", Desktop::Bare, Opened::ExitQuestion},
    {"PickerBare", Desktop::Bare, Opened::Picker},
    {"BoxOpenbox", Desktop::Openbox, Opened::InvalidFolderBox},
    {"ExitQuestionOpenbox", Desktop::Openbox, Opened::ExitQuestion},
    {"PickerOpenbox", Desktop::Openbox, Opened::Picker}};

class OwnerClickTest : public ModalTest, public ::testing::WithParamInterface<ModalCase> {};

// A click on the install window while a box is up leaves the box above it with the keys in it, as
// on Windows, where a click on the disabled owner brings its box forward. A window manager raises
// and focuses what is clicked unless it knows the box belongs to the window: the box is transient
// for it and modal. Return then answers the box: the box with OK alone goes, the exit question
// ends the run, the picker chooses its folder.
TEST_P(OwnerClickTest, AClickOnTheWindowLeavesTheBoxInFrontWithTheKeys) {
  const ModalCase c = GetParam();
  use_desktop(c.desktop);
  start_installer();
  if (c.opened == Opened::InvalidFolderBox) type_folder("rel");
  const std::string box = open(c.opened);
  ASSERT_FALSE(box.empty()) << "the box opened";
  EXPECT_EQ(transient_for(box), x_id(window_)) << "the box belongs to the window";
  EXPECT_THAT(wm_state(box), HasSubstr("_NET_WM_STATE_MODAL"));
  click_beside(box);
  EXPECT_TRUE(above(box, window_)) << "the box stays in front of the clicked window";
  keys({"key", "Return"});
  switch (c.opened) {
    case Opened::InvalidFolderBox:
      EXPECT_TRUE(box_gone()) << "Return reached the box";
      EXPECT_TRUE(installer_running(std::chrono::milliseconds(0)));
      break;
    case Opened::ExitQuestion:
      EXPECT_EQ(wait_installer(std::chrono::seconds(30)), 0u) << "Return answered OK: the run ends";
      EXPECT_THAT(install_log(), HasSubstr("install window closed with code 2"));
      break;
    case Opened::Picker:
      EXPECT_TRUE(box_gone()) << "Return reached the picker";
      EXPECT_THAT(await_log("folder picked: ", 10), HasSubstr("folder picked: "));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnerClickTest, ::testing::ValuesIn(kOwnerClickCases), case_name);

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

// The AI-tool step fails while the exit question is up (the window was closed during the
// install): the failure box opens over the question and belongs to it, not to the window. A click
// on the window leaves both in front in that order, and Return answers the failure box, which
// ends the run.
TEST_P(DesktopTest, ABoxOverTheExitQuestionBelongsToItAndStaysInFront) {
  use_desktop(GetParam());
  plan_helper({{"stdout", "S\t0\t10\n"}, {"exit_code", 0}, {"run_ms", -1}});
  start_installer();
  click("BtnInstall");
  ASSERT_FALSE(await_calls("corvanta_helper.exe", 1).empty()) << "the helper started";
  ASSERT_TRUE(send_wm_delete_window(xvfb_.display(), window_));
  const auto asked = await_windows(2);
  ASSERT_EQ(asked.size(), 2u) << "the exit question";
  const std::string question = asked[0] == window_ ? asked[1] : asked[0];
  for (const auto pid : platform::process::find_by_name("corvanta_helper.exe")) {
    if (auto helper = platform::process::ProcessHandle::open(pid)) (void)helper->terminate(3);
  }
  const auto shown = await_windows(3);
  ASSERT_EQ(shown.size(), 3u) << "the failure box";
  std::string failure;
  for (const std::string& id : shown) {
    if (id != window_ && id != question) failure = id;
  }
  EXPECT_EQ(transient_for(question), x_id(window_));
  EXPECT_EQ(transient_for(failure), x_id(question)) << "the upper box belongs to the lower";
  click_beside(question);
  EXPECT_TRUE(above(failure, question)) << "the failure box stays on top";
  EXPECT_TRUE(above(question, window_)) << "the question stays above the window";
  keys({"key", "Return"});
  EXPECT_EQ(wait_installer(std::chrono::seconds(30)), 0u) << "Return answered the failure box";
  EXPECT_THAT(install_log(), HasSubstr("install window closed with code 1"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTest, ::testing::Values(Desktop::Bare, Desktop::Openbox),
                         [](const auto& info) { return std::string(name_of(info.param)); });

}  // namespace
}  // namespace knt::e2e
