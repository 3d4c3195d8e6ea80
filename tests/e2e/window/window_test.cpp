/*
 * Drives the built installer end to end through its window. Each test sets the helper's behaviour
 * or the dialog answers, then starts the installer, clicks named controls and samples screenshots.
 * It then checks the dialog log, the install log and the recorded calls. Pixel checks read fixed
 * points inside a control's rectangle: bluish for an enabled button, a ticked box or a filled bar,
 * greyish for a disabled button. Where those points fall depends on the layout and the scale.
 * plan_helper and answers are always called before start_installer. One test starts the installer
 * with no display and expects it to refuse on standard error.
 */
#include <gmock/gmock.h>

#include "platform/windows.h"
#include "window_fixture.h"

namespace knt::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The middle of a control's left quarter (its text sits in the middle).
std::pair<int, int> left_quarter(const uikit::Rect& r) {
  // x is one eighth of the width in from the left edge, and y is the vertical middle; for a
  // rectangle spanning 100..300 by 40..80 that gives (125, 60).
  return {r.left + r.width() / 8, (r.top + r.bottom) / 2};
}

// Share of the progress control's middle row that shows the bar rather than the track.
double filled_fraction(const Screenshot& s, const uikit::Rect& r) {
  // Counts bluish pixels along the middle row, skipping two pixels at each end so the control's
  // edge is not counted.
  int filled = 0;
  const int y = (r.top + r.bottom) / 2;
  for (int x = r.left + 2; x < r.right - 2; ++x) filled += s.at(x, y).bluish() ? 1 : 0;
  // Divides by the number of columns scanned: a width of 104 scans 100 columns, so 37 bluish
  // pixels give 0.37.
  return static_cast<double>(filled) / (r.width() - 4);
}

// The parameter is a DPI value handed to WindowRunTest, so the whole flow runs once per scale.
class WholeInstallTest : public WindowRunTest, public ::testing::WithParamInterface<int> {
 protected:
  // GetParam may be called in the constructor because gtest sets the parameter before it builds a
  // TEST_P fixture.
  WholeInstallTest() : WindowRunTest(GetParam()) {}
};

// Options, install and completion views as a person sees them, then the start button starts
// the product (global_startuseexplorer_level is true in the shipped scripts).
TEST_P(WholeInstallTest, ClicksThroughTheThreeViewsAndStartsTheProduct) {
  // The helper prints two stage lines and exits with 0 after 1500 ms, which leaves the install
  // view up long enough to catch the bar part-way.
  plan_helper({{"stdout", "S\t0\t50\nS\t3\t100\n"}, {"exit_code", 0}, {"run_ms", 1500}});
  start_installer();
  // With no window found, nothing below can click or shoot, so the test stops here.
  ASSERT_FALSE(window_.empty());

  auto options = shot("options");
  ASSERT_TRUE(options->ok());
  // The options view is 600 by 460 scaled; at scale_ 1.5, as the At150 name implies, that is 900
  // by 690.
  EXPECT_EQ(options->width(), static_cast<int>(600 * scale_));
  EXPECT_EQ(options->height(), static_cast<int>(460 * scale_));
  const auto [bx, by] = left_quarter(rect_of("BtnInstall"));
  EXPECT_TRUE(options->at(bx, by).bluish()) << "the install button's normal cell";
  const uikit::Rect licence = rect_of("CheckLicence");
  // Inside the box (dest 0,2,14,16), off the white tick.
  const int box_x = licence.left + static_cast<int>(4 * scale_);
  // The casts truncate, so at scale 1.5 the offsets are 6 and 9 pixels.
  const int box_y = licence.top + static_cast<int>(6 * scale_);
  EXPECT_TRUE(options->at(box_x, box_y).bluish()) << "the licence box is ticked";

  click("BtnInstall");
  // The second argument names the view that holds the control.
  const uikit::Rect bar = rect_of("ProgressInstall", "VertInstallView");
  // A fraction strictly between 0 and 1 shows the bar part-way, neither empty nor full.
  EXPECT_TRUE(await_view("install", [&](const Screenshot& s) {
    const double f = filled_fraction(s, bar);
    return f > 0.0 && f < 1.0;
  })) << "the progress bar moves on the install view";

  const uikit::Rect start = rect_of("BtnStart", "VertCompleteView");
  const auto [sx, sy] = left_quarter(start);
  // ASSERT, because the click below needs the completion view.
  ASSERT_TRUE(await_view("complete", [&](const Screenshot& s) { return s.at(sx, sy).bluish(); }))
      << "the completion view with its start button";
  EXPECT_THAT(install_log(), HasSubstr("[Progress] show_complete_view_shown number=0"));
  click("BtnStart", "VertCompleteView");
  // wait_installer yields the installer's exit code; 0 is a normal end.
  EXPECT_EQ(wait_installer(), 0u);
  // The start button starts the product with the install_codex argument.
  EXPECT_THAT(calls("Corvanta.exe"), Contains("start(\"install_codex\")"));
  EXPECT_TRUE(exists(default_folder() + "\\Corvanta.exe"));
  const std::string text = install_log();
  EXPECT_THAT(text, HasSubstr("[Progress] value=100 target=100 pending=true"));
  // The install had ended: the start button closes no install under way.
  EXPECT_THAT(text, Not(HasSubstr("closing during the install")));
}

// Names the instances At100 for 96 DPI and At150 for 144 DPI, since 144 / 96 is 1.5.
INSTANTIATE_TEST_SUITE_P(Scales, WholeInstallTest, ::testing::Values(96, 144),
                         [](const auto& info) { return info.param == 96 ? "At100" : "At150"; });

// A disabled install button must stay disabled when clicked, and ticking the box again must enable
// it.
TEST_F(WindowRunTest, UntickingTheLicenceDisablesTheInstallButton) {
  start_installer();
  click("CheckLicence");
  auto unticked = shot("unticked");
  const auto [bx, by] = left_quarter(rect_of("BtnInstall"));
  EXPECT_TRUE(unticked->at(bx, by).greyish()) << "the install button's disabled cell";
  click("BtnInstall");
  // Gives a click that wrongly started the install time to show in the window and the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto still = shot("still-options");
  EXPECT_TRUE(still->at(bx, by).greyish()) << "a disabled button starts nothing";
  // No "install into" line means no install began.
  EXPECT_THAT(install_log(), Not(HasSubstr("install into")));
  click("CheckLicence");
  EXPECT_TRUE(shot("ticked-again")->at(bx, by).bluish());
}

TEST_F(WindowRunTest, AnInvalidFolderGivesItsBoxAndTheOptionsStay) {
  // "*" answers any box with OK, so the refusal box cannot block the run.
  answers("* = ok\n");
  start_installer();
  click("EditInstallPath");
  keys({"key", "End"});
  // End followed by 80 backspaces clears the default path, as long as it is at most 80 characters
  // long.
  keys({"key", "--repeat", "80", "BackSpace"});
  // A relative path, which the install click must refuse.
  keys({"type", "relative\\folder"});
  click("BtnInstall");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_THAT(dialogs_log(), HasSubstr("安装路径非法，请重新修改！"));
  EXPECT_THAT(install_log(), HasSubstr("install folder refused: relative\\folder"));
  // The refusal comes before the helper starts, so it records no calls.
  EXPECT_THAT(calls("corvanta_helper.exe"), IsEmpty());
}

// what names the case, picked is the folder the picker returns, and field is the text the folder
// field must then hold.
struct PickCase {
  const char* what;
  const char* picked;
  const char* field;
};

// gtest uses this to print the parameter in failure messages, so only the case name is shown.
void PrintTo(const PickCase& c, std::ostream* os) { *os << c.what; }

class FolderPickerTest : public WindowRunTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(FolderPickerTest, TheBaseNameIsAppendedUnlessTheLastElementIsIt) {
  // Every dialog, the folder picker included, is answered with the picked path.
  answers(std::string("* = ") + GetParam().picked + "\n");
  start_installer();
  click("BtnSelectPath");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_THAT(dialogs_log(), HasSubstr("folder picker"));
  EXPECT_THAT(install_log(), HasSubstr(std::string("folder picked: ") + GetParam().picked +
                                       " -> " + GetParam().field));
}

// Traces: "D:\Apps\corvanta" differs from the base name only in case, so the check is exact and
// "\Corvanta" is appended; "D:\Apps\" already ends in a backslash, so only the name is appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderPickerTest,
    ::testing::Values(
        PickCase{"LastElementIsTheBase", "D:\\Apps\\Corvanta", "D:\\Apps\\Corvanta"},
        PickCase{"LastElementDiffersInCase", "D:\\Apps\\corvanta",
                 "D:\\Apps\\corvanta\\Corvanta"},
        PickCase{"TrailingBackslash", "D:\\Apps\\", "D:\\Apps\\Corvanta"},
        PickCase{"OtherLastElement", "D:\\Tools", "D:\\Tools\\Corvanta"}),
    [](const auto& info) { return std::string(info.param.what); });

// A picked folder named by bytes that are no text, or holding a control character, is logged with
// those bytes escaped (the line stays UTF-8 text, one line that no terminal acts on); the folder
// field, which holds text only, shows each ill-formed sequence as U+FFFD; and the install click
// refuses the folder.
struct EscapeCase {
  // Used as the test name and by PrintTo.
  const char* what;
  const char* name;     // the last name of the picked folder, as bytes
  const char* escaped;  // as the log writes it
  const char* field;    // as the log writes the folder field's text
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.what; }

class PickedNameTest : public WindowRunTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(PickedNameTest, IsLoggedEscapedAndRefused) {
  const EscapeCase c = GetParam();
  // Two answers: the folder for the picker, then ok for the box that follows the refused install
  // click.
  answers(std::string("* = D:\\Apps\\") + c.name + "\n* = ok\n");
  start_installer();
  click("BtnSelectPath");
  const std::string escaped = std::string("D:\\Apps\\") + c.escaped;
  // The last element is not the base name, so "\Corvanta" is appended.
  const std::string field = std::string("D:\\Apps\\") + c.field + "\\Corvanta";
  // await_log waits for the prefix; the expected text ends in "\n", so the escaped name must not
  // break the line early.
  EXPECT_THAT(await_log("folder picked: ", 10),
              HasSubstr("folder picked: " + escaped + " -> " + field + "\n"));
  click("BtnInstall");
  EXPECT_THAT(await_log("install folder refused: ", 10),
              HasSubstr("install folder refused: " + field + "\n"));
  // The raw bytes of the name never reach the log.
  EXPECT_THAT(install_log(), Not(HasSubstr(c.name))) << "no raw byte in the log";
  EXPECT_THAT(install_log(), Not(HasSubstr("install into")));
}

INSTANTIATE_TEST_SUITE_P(
    Names, PickedNameTest,
    ::testing::Values(EscapeCase{"NoText", "bad\xC3", "bad\\xC3", "bad\xEF\xBF\xBD"},
                      EscapeCase{"Escape", "a\x1B[2Jb", "a\\x1B[2Jb", "a\\x1B[2Jb"}),
    [](const auto& info) { return std::string(info.param.what); });

// The helper reports progress, then exits with 3.
TEST_F(WindowRunTest, AFailedAiToolShowsItsCodeThenTheLastEventThenTheWindowCloses) {
  plan_helper({{"stdout", "S\t0\t10\n"}, {"exit_code", 3}});
  answers("* = ok\n");
  start_installer();
  click("BtnInstall");
  // The installer itself still ends with 0 after the helper fails.
  EXPECT_EQ(wait_installer(), 0u);
  const std::string boxes = dialogs_log();
  EXPECT_THAT(boxes, HasSubstr("AI 工具安装失败（错误码 3）。请检查安装日志后重试。"));
  EXPECT_THAT(boxes, HasSubstr("安装失败"));
  const std::string log = install_log();
  const size_t box = log.find("[AiToolInstall] done result=3");
  // Searching from the failure line means KNTSE_AfterComplete counts only if it comes later. If
  // that line is missing, the search starts at 0, and the EXPECT_NE on box reports the failure.
  const size_t after = log.find("KNTSE_AfterComplete", box == std::string::npos ? 0 : box);
  EXPECT_NE(box, std::string::npos);
  EXPECT_NE(after, std::string::npos) << "KNTSE_AfterComplete after the failure";
  // After a failed tool install, the product is never started.
  EXPECT_THAT(calls("Corvanta.exe"), Not(Contains("start(\"install_codex\")")));
}

// An old runtime is registered under both roots, and the upgrade attempt leaves it old.
TEST_F(WindowRunTest, ARuntimeThatStaysTooOldGivesTheFailureBoxWithItsCode) {
  register_runtime("121.0.100.1", reg::Root::LocalMachine);
  set_value(reg::Root::CurrentUser, kRuntimeKey, "pv", reg::Value::string("121.0.100.1"));
  set_standin("webview2_bootstrapper", {{"version", ""}});
  answers("* = ok\n");
  start_installer();
  click("BtnInstall");
  EXPECT_EQ(wait_installer(), 0u);
  EXPECT_THAT(dialogs_log(), HasSubstr("WebView2 运行环境版本过旧，自动升级重试后仍未成功。"));
  EXPECT_THAT(dialogs_log(), HasSubstr("错误码：1306"));
  // The runtime check fails before the AI-tool step, so the helper is never called.
  EXPECT_THAT(calls("corvanta_helper.exe"), IsEmpty());
}

// Closing during the install asks first; on OK the helper is ended through the runner, the main
// install thread stops between script events, and only then does the process end.
TEST_F(WindowRunTest, ClosingDuringTheInstallAsksThenEndsTheHelperAndWaitsForTheThreads) {
  plan_helper({{"stdout", "S\t0\t10\n"}, {"exit_code", 0}, {"run_ms", -1}});
  // The first line answers the exit confirmation, matched by its leading text, with OK; "*"
  // answers every other box.
  answers("您确定要退出安装程序 = ok\n* = ok\n");
  start_installer();
  click("BtnInstall");
  // Waits for the helper's first call, so the close lands while the install is under way.
  ASSERT_FALSE(await_calls("corvanta_helper.exe", 1).empty()) << "the helper started";
  auto window = platform::windows::find_window("CDlgInstall", std::nullopt);
  ASSERT_TRUE(window && *window);
  // Posts WM_CLOSE, as the title bar's close button would.
  ASSERT_TRUE(platform::windows::post_message((*window)->hwnd, platform::windows::kWmClose));
  EXPECT_EQ(wait_installer(), 0u);
  EXPECT_THAT(dialogs_log(), HasSubstr("您确定要退出安装程序？"));
  const std::string log = install_log();
  EXPECT_THAT(log, HasSubstr("stop requested; ending the helper"));
  EXPECT_THAT(log, HasSubstr("the install threads have ended"));
  EXPECT_THAT(log, HasSubstr("window closing: the install stops after the AI-tool helper"));
  // The script stopped before completion, so KNTSE_BeforeComplete is never logged.
  EXPECT_THAT(log, Not(HasSubstr("KNTSE_BeforeComplete")));
  // The helper has been ended, not left running after the installer exits.
  EXPECT_THAT(platform::process::find_by_name("corvanta_helper.exe"), IsEmpty())
      << "no helper is left running";
}

TEST(WindowRunWithoutDisplayTest, SaysSoOnStandardErrorAndEndsWithOne) {
  knt::test::ScratchMachine machine;
  // A path on the scratch machine; host() maps it to the real file that is copied below.
  const std::string path = "C:\\Users\\User\\Downloads\\Setup.exe";
  const auto target = machine.host(path);
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(KNT_E2E_INSTALLER, target);
  const char* display = std::getenv("DISPLAY");
  // DISPLAY is saved so it can be set again once the child has started without it.
  const std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto child = platform::process::start({.command_line = "\"" + path + "\"",
                                         .std_in = platform::process::Stdio::Null,
                                         .std_out = platform::process::Stdio::Null,
                                         .std_err = platform::process::Stdio::Pipe});
  // Restored right after the start, because the child keeps the environment it was started with.
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_TRUE(child);
  std::string error;
  char buffer[4096];
  // Reads stderr until end of file or a failed read, before waiting, so the child cannot block on
  // a full pipe.
  while (true) {
    auto got = child->read_stderr(buffer);
    if (!got || *got == 0) break;
    error.append(buffer, *got);
  }
  // Waits at most two minutes; an empty result fails the ASSERT below.
  auto code = child->wait(std::chrono::minutes(2));
  ASSERT_TRUE(code);
  // With no display, the installer exits with 1.
  EXPECT_EQ(*code, 1u);
  EXPECT_THAT(error, HasSubstr("the install window needs a display"));
}

}  // namespace
}  // namespace knt::e2e
