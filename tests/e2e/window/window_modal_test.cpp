// A box or the folder picker is modal on the install window as on Windows, with and without a
// window manager: when it closes, the keys reach the window's focused control again without a
// click; a user's close of the window while it runs reaches the box, not the window; it opens
// centred on the window where the window stands, at the screen's corner too; and a click on the
// window leaves it in front with the keys, as it is transient for and modal to the window (a box
// over a box, to the box beneath). Whenever the window is raised (a second installer's start, the
// completion view), its boxes stand above it and the topmost has the keys, also after the window
// manager has exited; a press on a box's caption gives it the keys; a disabled window does not
// move by its caption; and the system's end of the program (SIGTERM, SIGINT, SIGHUP) ends the run
// as the user's confirmed exit does, whatever box is open, also after closes other programs
// posted.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/windows.h"
#include "uikit/box_layout.h"
#include "cover_window.h"
#include "support/window_manager.h"
#include "window_fixture.h"
#include "wm_close.h"

namespace knt::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Without a window manager, with openbox, and with openbox that exits once the installer runs
// (SDL decided at the installer's start that a window manager exists).
enum class Desktop { Bare, Openbox, OpenboxGone };
enum class Opened { InvalidFolderBox, ExitQuestion, Picker };

struct ModalCase {
  const char* what;
  Desktop desktop;
  Opened opened;
};

const char* name_of(Desktop d) {
  switch (d) {
    case Desktop::Bare: return "Bare";
    case Desktop::Openbox: return "Openbox";
    case Desktop::OpenboxGone: return "OpenboxGone";
  }
  return "?";
}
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
  // A helper its plan holds is ended with the installer, whatever the test saw.
  void TearDown() override {
    WindowRunTest::TearDown();
    end_helper(1);
  }

  // Starts the window manager when `desktop` has one; before the installer, which asks at its
  // start whether one runs.
  void use_desktop(Desktop desktop) {
    desktop_ = desktop;
    if (desktop == Desktop::Bare) return;
    ASSERT_TRUE(knt::test::have_tool("openbox")) << "openbox is needed (tools/apt-packages.txt)";
    wm_.emplace(xvfb_.display());
    ASSERT_TRUE(wm_->running()) << "openbox did not start";
  }

  // Starts the installer on the desktop; after openbox has taken its window, openbox exits when
  // the desktop is one without it from then on.
  void start_installer(const std::string& arguments = "") {
    WindowRunTest::start_installer(arguments);
    if (desktop_ != Desktop::OpenboxGone || !wm_) return;
    wm_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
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
    if (wm_ && wm_->running()) return ids_after_hash(tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).output);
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

  // The window's type (_NET_WM_WINDOW_TYPE) as xprop prints it.
  std::string wm_type(const std::string& window) {
    return tool({"xprop", "-id", window, "_NET_WM_WINDOW_TYPE"}).output;
  }

  // Whether `upper` comes to lie above `lower` within a few seconds.
  bool comes_above(const std::string& upper, const std::string& lower) {
    for (int i = 0; i < 20; ++i) {
      if (above(upper, lower)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  // A second installer starts while this one runs: it brings the running one forward and ends.
  void start_second_installer() {
    EXPECT_EQ(run_installer("Setup2.exe", ""), 0u) << "the second installer ends at once";
  }

  // The pointer over no window of the installer (keys that followed it would be lost).
  void point_away() {
    tool({"xdotool", "mousemove", "2", "2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  // Starts the install with the helper held by its plan; returns once the helper runs.
  void start_held_install() {
    plan_helper({{"stdout", "S\t0\t10\n"}, {"exit_code", 0}, {"run_ms", -1}});
    start_installer();
    click("BtnInstall");
    ASSERT_FALSE(await_calls("corvanta_helper.exe", 1).empty()) << "the helper started";
  }

  // The window manager's close of the install window during the install: the exit question's
  // window, or "" when none came.
  std::string ask_exit_by_window_manager() {
    if (!send_wm_delete_window(xvfb_.display(), window_)) return {};
    return await_box_besides();
  }

  // Ends the helper that runs (held by its plan), with `code`.
  static void end_helper(uint32_t code) {
    for (const auto pid : platform::process::find_by_name("corvanta_helper.exe")) {
      if (auto helper = platform::process::ProcessHandle::open(pid)) (void)helper->terminate(code);
    }
  }

  // The installer's window other than the install window and `besides`, once there is one
  // (at most 30 s); "" when none came.
  std::string await_box_besides(const std::string& besides = "") {
    for (int attempt = 0; attempt < 120; ++attempt) {
      std::istringstream ids(visible_windows());
      for (std::string id; std::getline(ids, id);) {
        if (!id.empty() && id != window_ && id != besides) return id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return {};
  }

  Desktop desktop_ = Desktop::Bare;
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
    {"PickerOpenbox", Desktop::Openbox, Opened::Picker},
    {"BoxOpenboxGone", Desktop::OpenboxGone, Opened::InvalidFolderBox},
    {"ExitQuestionOpenboxGone", Desktop::OpenboxGone, Opened::ExitQuestion},
    {"PickerOpenboxGone", Desktop::OpenboxGone, Opened::Picker}};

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
  EXPECT_THAT(wm_state(box), HasSubstr("_NET_WM_STATE_SKIP_TASKBAR")) << "no taskbar lists it";
  EXPECT_THAT(wm_type(box), HasSubstr("_NET_WM_WINDOW_TYPE_DIALOG")) << "a dialog, no plain window";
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
  ASSERT_NO_FATAL_FAILURE(start_held_install());
  const std::string question = ask_exit_by_window_manager();
  ASSERT_FALSE(question.empty()) << "the exit question";
  end_helper(3);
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

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTest,
                         ::testing::Values(Desktop::Bare, Desktop::Openbox, Desktop::OpenboxGone),
                         [](const auto& info) { return std::string(name_of(info.param)); });


// Every box of the install, each opened in its own way (open_box).
enum class Box {
  InvalidFolder,              // the install click on a relative folder
  DiskSpace,                  // the install click on a volume with too little free space
  ExitQuestion,               // the close button on the options view
  ExitQuestionDuringInstall,  // the window manager's close during the install
  AiToolFailure,              // the helper fails during the install
  Picker,                     // the folder button
};

struct RaiseCase {
  const char* what;
  Box box;
  Desktop desktop;
};

constexpr Box kBoxes[] = {Box::InvalidFolder, Box::DiskSpace, Box::ExitQuestion,
                          Box::ExitQuestionDuringInstall, Box::AiToolFailure, Box::Picker};
constexpr const char* kBoxNames[] = {"InvalidFolder", "DiskSpace", "ExitQuestion",
                                     "ExitQuestionDuringInstall", "AiToolFailure", "Picker"};
static_assert(std::size(kBoxes) == std::size(kBoxNames));

std::vector<RaiseCase> raise_cases() {
  std::vector<RaiseCase> cases;
  for (size_t b = 0; b < std::size(kBoxes); ++b) {
    for (Desktop d : {Desktop::Bare, Desktop::Openbox, Desktop::OpenboxGone}) {
      cases.push_back({kBoxNames[b], kBoxes[b], d});
    }
  }
  return cases;
}

void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.what << name_of(c.desktop); }

class OwnerRaiseTest : public ModalTest, public ::testing::WithParamInterface<RaiseCase> {
 protected:
  bool during_install(Box box) {
    return box == Box::ExitQuestionDuringInstall || box == Box::AiToolFailure;
  }

  // Readies the run for the box: the install under way with the helper held, a relative folder,
  // or a full volume.
  void prepare(Box box) {
    if (box == Box::DiskSpace) {
      machine_.set("volumes", nlohmann::json::array({{{"letter", "C"}, {"free_bytes", 1048576}}}));
    }
    if (during_install(box)) {
      start_held_install();
      return;
    }
    start_installer();
    if (box == Box::InvalidFolder) type_folder("rel");
  }

  // Opens the box; its window, or "" when none came.
  std::string open_box(Box box) {
    switch (box) {
      case Box::InvalidFolder:
      case Box::DiskSpace: click("BtnInstall"); break;
      case Box::ExitQuestion: click("BtnClose"); break;
      case Box::ExitQuestionDuringInstall: return settled(ask_exit_by_window_manager());
      case Box::AiToolFailure: end_helper(3); break;
      case Box::Picker: click("BtnSelectPath"); break;
    }
    return settled(await_box_besides());
  }

  // The box, once it has had a moment to settle on the screen.
  static std::string settled(const std::string& box) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return box;
  }

  // What `key` did to the box: the run ended (the exit question's OK, the AI-tool failure box),
  // or the box went and the run goes on.
  void expect_answered(Box box, const std::string& key) {
    if (box == Box::AiToolFailure) {
      EXPECT_EQ(wait_installer(std::chrono::seconds(30)), 0u) << key << " answered the box";
      EXPECT_THAT(install_log(), HasSubstr("install window closed with code 1"));
      return;
    }
    const bool question = box == Box::ExitQuestion || box == Box::ExitQuestionDuringInstall;
    if (question && key == "Return") {
      EXPECT_EQ(wait_installer(std::chrono::seconds(30)), 0u) << "Return answered OK";
      EXPECT_THAT(install_log(), HasSubstr("install window closed with code 2"));
      return;
    }
    EXPECT_TRUE(box_gone()) << key << " reached the box";
    EXPECT_TRUE(installer_running(std::chrono::milliseconds(300)));
  }
};

// Another program's window covers the installer while a box is up; a second installer's start
// brings the running one forward (as on Windows): the window comes above the cover and the box
// stays above the window with the keys, Escape first, then (opened again) Return.
TEST_P(OwnerRaiseTest, TheRaisedWindowsBoxStaysAboveItWithTheKeys) {
  const RaiseCase c = GetParam();
  use_desktop(c.desktop);
  ASSERT_NO_FATAL_FAILURE(prepare(c.box));
  for (const std::string key : {"Escape", "Return"}) {
    SCOPED_TRACE(key);
    const std::string box = open_box(c.box);
    ASSERT_FALSE(box.empty()) << "the box opened";
    CoverWindow cover(xvfb_.display());
    ASSERT_FALSE(cover.id().empty());
    ASSERT_TRUE(comes_above(cover.id(), window_)) << "the other window covers the installer";
    start_second_installer();
    EXPECT_TRUE(comes_above(window_, cover.id())) << "the window came forward";
    EXPECT_TRUE(above(box, window_)) << "its box stands above it";
    point_away();
    keys({"key", key});
    expect_answered(c.box, key);
    if (!installer_running(std::chrono::milliseconds(0))) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnerRaiseTest, ::testing::ValuesIn(raise_cases()),
                         [](const auto& info) {
                           return std::string(info.param.what) + name_of(info.param.desktop);
                         });

// The install completes while the exit question is up: the completion view comes to the front,
// and the question stays above it with the keys. Escape answers it (the run goes on), and Return
// then reaches the focused 立即使用, which starts the product.
TEST_P(DesktopTest, TheExitQuestionStaysAboveTheCompletionView) {
  use_desktop(GetParam());
  ASSERT_NO_FATAL_FAILURE(start_held_install());
  const std::string question = ask_exit_by_window_manager();
  ASSERT_FALSE(question.empty()) << "the exit question";
  end_helper(0);
  ASSERT_THAT(await_log("[Progress] show_complete_view_shown", 60),
              HasSubstr("[Progress] show_complete_view_shown"));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(above(question, window_)) << "the question stays above the completion view";
  point_away();
  keys({"key", "Escape"});
  ASSERT_TRUE(box_gone()) << "Escape answered the question";
  EXPECT_TRUE(installer_running(std::chrono::milliseconds(300))) << "取消 keeps the installer";
  keys({"key", "Return"});
  EXPECT_EQ(wait_installer(std::chrono::seconds(30)), 0u);
  EXPECT_THAT(install_log(), HasSubstr("install window closed with code 1"));
  EXPECT_FALSE(await_calls("Corvanta.exe", 2).empty());
  std::vector<std::string> starts;
  for (const std::string& call : calls("Corvanta.exe")) {
    if (call == "start(\"install_codex\")") starts.push_back(call);
  }
  EXPECT_EQ(starts.size(), 1u) << "立即使用 started the product";
}

// While a box is up, the window does not move when its caption is dragged (a disabled window does
// not move on Windows); once the box is gone, the same drag moves it.
TEST_F(ModalTest, ADisabledWindowDoesNotMoveByItsCaption) {
  use_desktop(Desktop::Openbox);
  start_installer();
  const auto drag = [&] {
    tool({"xdotool", "mousemove", "--window", window_, "300", "40"});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    tool({"xdotool", "mousedown", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int step = 0; step < 4; ++step) {
      tool({"xdotool", "mousemove_relative", "--", "20", "15"});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    tool({"xdotool", "mouseup", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  const uikit::Rect before = geometry(window_);
  ASSERT_FALSE(open(Opened::ExitQuestion).empty()) << "the box opened";
  drag();
  EXPECT_EQ(geometry(window_), before) << "the window stayed where it was";
  keys({"key", "Escape"});
  ASSERT_TRUE(box_gone());
  drag();
  EXPECT_NE(geometry(window_), before) << "without the box the caption moves the window";
}

// The system ends the program during the install: a SIGTERM, Ctrl+C in its terminal (SIGINT) or
// its terminal or session hanging up (SIGHUP). The run ends as after the user's confirmed exit (the
// helper ended, the install threads waited for), with no question asked and whatever box is up.
struct SystemEndCase {
  const char* what;
  int signal_number;
  bool question_up;
};

constexpr SystemEndCase kSystemEndCases[] = {
    {"SigtermNoBox", SIGTERM, false},  {"SigtermExitQuestionUp", SIGTERM, true},
    {"SigintNoBox", SIGINT, false},    {"SigintExitQuestionUp", SIGINT, true},
    {"SighupNoBox", SIGHUP, false},    {"SighupExitQuestionUp", SIGHUP, true}};

void PrintTo(const SystemEndCase& c, std::ostream* os) { *os << c.what; }

class EndingTest : public ModalTest {
 protected:
  // The run ended as the confirmed exit ends it, and no helper runs on.
  void expect_ended_as_confirmed_exit() {
    EXPECT_EQ(wait_installer(std::chrono::seconds(30)), 0u) << "the run ended";
    const std::string log = install_log();
    EXPECT_THAT(log, HasSubstr("the system ends the run"));
    EXPECT_THAT(log, HasSubstr("the install threads have ended"));
    EXPECT_THAT(log, HasSubstr("install window closed with code 2"));
    EXPECT_THAT(platform::process::find_by_name("corvanta_helper.exe"), ::testing::IsEmpty())
        << "no helper is left running";
  }
};

class SystemEndTest : public EndingTest, public ::testing::WithParamInterface<SystemEndCase> {};

TEST_P(SystemEndTest, AnEndSignalEndsTheRunAsTheConfirmedExitDoes) {
  const SystemEndCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_held_install());
  if (c.question_up) {
    ASSERT_FALSE(ask_exit_by_window_manager().empty()) << "the exit question";
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(installer_->pid()), c.signal_number), 0);
  expect_ended_as_confirmed_exit();
}

INSTANTIATE_TEST_SUITE_P(Signals, SystemEndTest, ::testing::ValuesIn(kSystemEndCases),
                         [](const auto& info) { return std::string(info.param.what); });

// The signal of a close message another program posts to the installer's window and the system's
// SIGTERM reach the installer together, in either order: the SIGTERM is never lost to the close,
// and the run ends as the confirmed exit. The installer is stopped while both are sent, so both
// wait for it at once; only signals are sent meanwhile (a stopped installer may hold machine.db).
struct CloseAndEndCase {
  const char* what;
  bool closes_first;
  bool question_up;
};

void PrintTo(const CloseAndEndCase& c, std::ostream* os) { *os << c.what; }

constexpr CloseAndEndCase kCloseAndEndCases[] = {
    {"ClosesFirstNoBox", true, false},
    {"ClosesFirstExitQuestionUp", true, true},
    {"SigtermFirstNoBox", false, false},
    {"SigtermFirstExitQuestionUp", false, true}};

class CloseAndEndTest : public EndingTest, public ::testing::WithParamInterface<CloseAndEndCase> {
 protected:
  // Stops the installer and returns once every thread of it has stopped (a thread still running
  // would take a signal sent now at once), within 10 s.
  static bool stop_whole(pid_t pid) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (all_threads_stopped(pid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static bool all_threads_stopped(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (std::filesystem::directory_iterator task(tasks, ec), end; !ec && task != end;
         task.increment(ec)) {
      std::ifstream stat(task->path() / "stat");
      std::string line;
      std::getline(stat, line);
      const size_t name_end = line.rfind(')');
      if (name_end == std::string::npos || line.size() < name_end + 3) return false;
      if (line[name_end + 2] != 'T') return false;
    }
    return !ec;
  }
};

TEST_P(CloseAndEndTest, TheSystemsSigtermArrivingWithClosesStillEndsTheRun) {
  const bool close_first = GetParam().closes_first;
  ASSERT_NO_FATAL_FAILURE(start_held_install());
  if (GetParam().question_up) {
    ASSERT_FALSE(ask_exit_by_window_manager().empty()) << "the exit question";
  }
  auto installer = platform::process::ProcessHandle::open(installer_->pid());
  ASSERT_TRUE(installer);
  using Ask = platform::process::ProcessHandle::CloseAsk;
  const auto pid = static_cast<pid_t>(installer_->pid());
  ASSERT_TRUE(stop_whole(pid));
  EXPECT_TRUE(installer->request_close(close_first ? Ask::WindowMessage : Ask::System));
  EXPECT_TRUE(installer->request_close(close_first ? Ask::System : Ask::WindowMessage));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  expect_ended_as_confirmed_exit();
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseAndEndTest, ::testing::ValuesIn(kCloseAndEndCases),
                         [](const auto& info) { return std::string(info.param.what); });

// Another program closes the installer's windows as taskkill without /F does: a close message to
// the install window and to its exit question, each with the signal that a posted close brings.
// Those signals mean the closes alone: the question is answered, the window's close asks again
// and the run goes on. The system's own SIGTERM after them still ends the run.
TEST_F(ModalTest, ASigtermAfterClosesPostedToTheWindowAndItsBoxStillEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(start_held_install());
  ASSERT_FALSE(ask_exit_by_window_manager().empty()) << "the exit question";
  auto closed = platform::windows::close_windows_of(installer_->pid());
  ASSERT_TRUE(closed) << closed.error().message;
  ASSERT_EQ(*closed, 2u) << "the window and its box";
  EXPECT_TRUE(installer_running(std::chrono::milliseconds(2000))) << "the closes ask, no more";
  EXPECT_THAT(install_log(), Not(HasSubstr("the system ends the run")));
  auto installer = platform::process::ProcessHandle::open(installer_->pid());
  ASSERT_TRUE(installer);
  ASSERT_TRUE(installer->request_close());
  EXPECT_EQ(wait_installer(std::chrono::seconds(30)), 0u) << "the system's SIGTERM ended the run";
  EXPECT_THAT(install_log(), HasSubstr("the system ends the run"));
  EXPECT_THAT(platform::process::find_by_name("corvanta_helper.exe"), ::testing::IsEmpty());
}

// A press on a box's caption gives it the keys, with or without a window manager: the caption
// moves the window, so the press reaches the kit as no button-down. The keys are elsewhere first
// (on the install window, which the box disables, so Escape there does nothing); after the press
// on the caption Escape answers the box (取消: the run goes on).
TEST_P(DesktopTest, APressOnABoxsCaptionGivesItTheKeys) {
  use_desktop(GetParam());
  start_installer();
  const std::string box = open(Opened::ExitQuestion);
  ASSERT_FALSE(box.empty()) << "the box opened";
  ASSERT_EQ(tool({"xdotool", "windowfocus", "--sync", window_}).exit_code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  keys({"key", "Escape"});
  ASSERT_EQ(await_windows(2).size(), 2u) << "the keys were elsewhere: the box is still up";
  const uikit::Rect b = geometry(box);
  ASSERT_EQ(tool({"xdotool", "mousemove", "--window", box, std::to_string(b.width() / 2),
                  std::to_string(uikit::box_metrics::kCaptionHeight / 2)})
                .exit_code,
            0);
  // Pressed and let go as a person does: a window manager's move that the press starts ends
  // with the release it sees (a release before the move began would leave the move running, and
  // the move would take the next Escape).
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  tool({"xdotool", "mousedown", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tool({"xdotool", "mouseup", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  keys({"key", "Escape"});
  EXPECT_TRUE(box_gone()) << "Escape reached the box";
  EXPECT_TRUE(installer_running(std::chrono::milliseconds(300))) << "取消 keeps the installer";
}

}  // namespace
}  // namespace knt::e2e
