// The boxes of the window run as a user meets them, with no answers file: a box that the install
// thread asks for shows on the window and its answer ends the run cleanly, a window manager's
// close keeps its question on the screen, a folder too long for MAX_PATH is refused before
// anything is made, and the install and the product start once per run.
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>

#include "platform/file.h"
#include "platform/windows.h"
#include "uikit/box_layout.h"
#include "window_fixture.h"
#include "wm_close.h"

namespace knt::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kScriptBoxTitle = "Corvanta - 安装";
constexpr uint32_t kWebView2Ready = 11035;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};

// Sends the sanitizers' reports of the programs the test starts to files under the machine root
// (the options are read by each program as it starts), for as long as it lives.
class SanitizerReports {
 public:
  explicit SanitizerReports(const std::filesystem::path& folder) : folder_(folder) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      const std::string value = (old && *old ? std::string(old) + ":" : "") + "log_path=" +
                                (folder_ / "sanitizer").string();
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~SanitizerReports() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  SanitizerReports(const SanitizerReports&) = delete;
  SanitizerReports& operator=(const SanitizerReports&) = delete;

  // The report files written so far ("sanitizer.<pid>").
  std::vector<std::string> files() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("sanitizer.")) found.push_back(name);
    }
    return found;
  }

 private:
  std::filesystem::path folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class InstallBoxesTest : public WindowRunTest {
 protected:
  explicit InstallBoxesTest(int dpi = 96) : WindowRunTest(dpi) {}

  // Where an X window lies on the screen; nullopt when it cannot be asked.
  std::optional<Geometry> geometry(const std::string& window) {
    const auto run = tool({"xdotool", "getwindowgeometry", "--shell", window});
    if (run.exit_code != 0) return std::nullopt;
    Geometry g;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = line.substr(0, equals);
      const int value = std::atoi(line.c_str() + equals + 1);
      if (key == "X") g.x = value;
      if (key == "Y") g.y = value;
      if (key == "WIDTH") g.width = value;
      if (key == "HEIGHT") g.height = value;
    }
    return g;
  }

  // A visible X window other than the install window, once there is one (at most `seconds`);
  // "" when none came. (xdotool reads a title of CJK characters only, such as 提醒, as no match,
  // so boxes are told apart by the kit's own window list.)
  std::string await_box(int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      const auto found = tool({"xdotool", "search", "--onlyvisible", "--name", "."}, 10);
      std::istringstream ids(found.output);
      for (std::string id; std::getline(ids, id);) {
        if (!id.empty() && id != window_) return id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < until);
    return {};
  }

  // Whether the kit lists an open box with that caption.
  static bool box_listed(const std::string& caption) {
    auto found = platform::windows::find_window("#32770", caption);
    return found && *found;
  }

  // Presses a key in a box as a person does: the pointer over the box's text, then the key.
  void press_in(const std::string& box, const std::string& key) {
    tool({"xdotool", "mousemove", "--window", box, "20", "60"});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    keys({"key", key});
  }

  // An earlier Corvanta.exe in the install folder, held open without write or delete sharing, so
  // the payload cannot be unpacked over it nor move it aside.
  platform::File hold_program() {
    const std::string program = default_folder() + "\\Corvanta.exe";
    std::filesystem::create_directories(host(default_folder()));
    std::ofstream(host(program)) << "earlier";
    auto held = platform::open_file(program, {.access = platform::kAccessRead,
                                              .share = platform::kShareRead});
    EXPECT_TRUE(held) << held.error().message;
    return held ? std::move(*held) : platform::File();
  }

  // Whether the installer still runs after `wait`.
  bool still_running(std::chrono::milliseconds wait) {
    return installer_ && !installer_->wait(wait);
  }

};

class ScriptBoxTest : public InstallBoxesTest, public ::testing::WithParamInterface<int> {
 protected:
  ScriptBoxTest() : InstallBoxesTest(GetParam()) {}
};

// The product's program held open without write sharing: the payload cannot be unpacked, and the
// install script (on the main install thread) shows its box and ends the installer. The box is a
// real window of the kit, modal on the install window, centred on it and at its scale; the thread
// waits for the user, whose Return ends the run with the script's exit code, and no sanitizer
// finds anything on the way out.
TEST_P(ScriptBoxTest, AnInstallThreadsBoxShowsOnTheWindowAndItsAnswerEndsTheRunCleanly) {
  const platform::File held = hold_program();
  ASSERT_TRUE(held.is_open());
  const SanitizerReports reports(machine_.root());
  start_installer();
  click("BtnInstall");

  const std::string box = await_box();
  ASSERT_FALSE(box.empty()) << "the unpack failure's box did not show";
  EXPECT_TRUE(box_listed(kScriptBoxTitle)) << "the box is the script's, a window of the kit";
  EXPECT_TRUE(still_running(std::chrono::milliseconds(1000))) << "the run waits for the answer";
  EXPECT_EQ(await_box(0), box) << "the box stays until it is answered";
  EXPECT_THAT(dialogs_log(), Not(HasSubstr("释放文件时出现错误"))) << "not answered without a window";
  EXPECT_THAT(debug_log(), HasSubstr("创建文件出错:32"));

  const auto window = geometry(window_);
  const auto shown = geometry(box);
  ASSERT_TRUE(window && shown);
  EXPECT_NEAR(shown->centre_x(), window->centre_x(), 2) << "centred on the install window";
  EXPECT_NEAR(shown->centre_y(), window->centre_y(), 2) << "centred on the install window";
  EXPECT_GE(shown->width, static_cast<int>(uikit::box_metrics::kMinWidth * scale_))
      << "at the window's scale";
  EXPECT_LT(shown->width, static_cast<int>(uikit::box_metrics::kMinWidth * scale_) + 200);

  press_in(box, "Return");
  EXPECT_EQ(wait_installer(), 0u) << "the script's os.exit(0)";
  EXPECT_THAT(reports.files(), IsEmpty()) << "a sanitizer reported (see the files in "
                                          << machine_.root() << ")";
  EXPECT_FALSE(exists(default_folder() + "\\Uninst.dar1")) << "the script ended there";
}

// In tests the answers file still answers the install thread's box (after showing it briefly),
// and records it.
TEST_F(InstallBoxesTest, AnInstallThreadsBoxIsAnsweredFromTheAnswersFile) {
  const platform::File held = hold_program();
  ASSERT_TRUE(held.is_open());
  answers("释放文件时出现错误 = ok\n");
  start_installer();
  click("BtnInstall");
  EXPECT_EQ(wait_installer(), 0u);
  EXPECT_THAT(dialogs_log(), HasSubstr("释放文件时出现错误，安装程序将终止！"));
  EXPECT_THAT(dialogs_log(), HasSubstr("answer: 1 IDOK (answers file line 1)"));
}

INSTANTIATE_TEST_SUITE_P(Scales, ScriptBoxTest, ::testing::Values(96, 144),
                         [](const auto& info) { return info.param == 96 ? "At100" : "At150"; });

// The window manager's close during the install opens the exit question, which stays on the
// screen until the user answers it; OK then closes once the step under way is done.
TEST_F(InstallBoxesTest, AWindowManagersCloseKeepsTheQuestionUntilItIsAnswered) {
  set_standin("corvanta", {{"modes", {{"backup-ai-tool-configs", {{"run_ms", -1}}}}}});
  start_installer();
  click("BtnInstall");
  ASSERT_FALSE(await_calls("Corvanta.exe", 1).empty()) << "the backup step started";

  ASSERT_TRUE(send_wm_delete_window(xvfb_.display(), window_));
  const std::string question = await_box(10);
  ASSERT_FALSE(question.empty()) << "the exit question did not show";
  EXPECT_TRUE(box_listed("提醒"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(await_box(0), question) << "the question closed by itself";
  EXPECT_TRUE(box_listed("提醒")) << "the question closed by itself";
  EXPECT_TRUE(still_running(std::chrono::milliseconds(0)));

  press_in(question, "Return");
  const std::string closing = await_log("closing during the install", 30);
  EXPECT_THAT(closing, HasSubstr("closing during the install: waiting for the install threads"));
  ASSERT_TRUE(close_product_window()) << "the product program's window is closed";
  EXPECT_EQ(wait_installer(), 0u);
  EXPECT_THAT(install_log(), Not(HasSubstr("firing KNTSE_BeforeComplete")));
}

// A folder that does not fit in 259 characters gets the invalid-path box, and nothing of it is
// made (cut to 260 characters it would name another folder than the one typed).
TEST_F(InstallBoxesTest, AFolderLongerThanMaxPathIsRefusedBeforeAnythingIsMade) {
  answers("* = ok\n");
  start_installer();
  std::string folder = "C:\\LongRoot";
  while (folder.size() < 270) folder += "\\abcdefghij";
  click("EditInstallPath");
  keys({"key", "End"});
  keys({"key", "--repeat", "80", "BackSpace"});
  keys({"type", "--delay", "4", folder});
  click("BtnInstall");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_THAT(dialogs_log(), HasSubstr("安装路径非法，请重新修改！"));
  EXPECT_THAT(install_log(), HasSubstr("install folder refused: " + folder));
  EXPECT_FALSE(exists("C:\\LongRoot")) << "nothing of the typed folder is made";
  EXPECT_THAT(install_log(), Not(HasSubstr("install into")));
}

// Return pressed three times at once on the completion view starts the product once.
TEST_F(InstallBoxesTest, ThreeReturnsAtOnceStartTheProductOnce) {
  plan_helper({{"stdout", "S\t3\t100\n"}, {"exit_code", 0}});
  start_installer();
  click("BtnInstall");
  const std::string text = await_log("[Progress] show_complete_view_shown");
  ASSERT_THAT(text, HasSubstr("[Progress] show_complete_view_shown"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The pointer over the window (off its button), so the keys reach it.
  tool({"xdotool", "mousemove", "--window", window_, "40", "200"});
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Keys pressed while the window's thread is busy reach it together, in one turn of its loop:
  // the installer is held while they are pressed, then let go.
  const auto pid = static_cast<pid_t>(installer_->pid());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  keys({"key", "--delay", "0", "Return", "Return", "Return"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_EQ(wait_installer(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // late calls of started programs
  size_t starts = 0;
  for (const std::string& call : calls("Corvanta.exe")) starts += call == "start(\"install_codex\")";
  EXPECT_EQ(starts, 1u);
  EXPECT_EQ(count_of(install_log(), "firing KNTSE_AfterComplete"), 1u);
}

// A WebView2 ready message that arrives while the options view shows starts no install; the
// install click still runs the whole install, once.
TEST_F(InstallBoxesTest, AReadyMessageBeforeTheInstallClickStartsNothing) {
  plan_helper({{"stdout", "S\t3\t100\n"}, {"exit_code", 0}});
  start_installer();
  auto window = platform::windows::find_window("CDlgInstall", std::nullopt);
  ASSERT_TRUE(window && *window);
  ASSERT_TRUE(platform::windows::post_message((*window)->hwnd, kWebView2Ready));
  EXPECT_THAT(await_log("WebView2 ready ignored", 10), HasSubstr("WebView2 ready ignored"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_THAT(install_log(), Not(HasSubstr("firing KNTSE_BeforeInstall")));
  EXPECT_THAT(calls("corvanta_helper.exe"), IsEmpty());
  EXPECT_TRUE(still_running(std::chrono::milliseconds(0))) << "the options view stays";

  click("BtnInstall");
  const std::string text = await_log("[Progress] show_complete_view_shown");
  EXPECT_THAT(text, HasSubstr("[Progress] show_complete_view_shown"));
  EXPECT_EQ(count_of(text, "firing KNTSE_BeforeInstall"), 1u);
  EXPECT_EQ(count_of(text, "firing KNTSE_OnInstall"), 1u);
}

}  // namespace
}  // namespace knt::e2e
