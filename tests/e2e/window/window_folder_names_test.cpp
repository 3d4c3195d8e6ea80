// The install folder typed by hand is read as Windows reads it. A folder Windows cannot hold (a
// character it forbids, a device name, also one with a superscript digit or an extension, also
// below a folder that does not exist yet) gets the invalid-path box, nothing of it is made and
// the options stay for the next try. A name ending in dots or spaces is the folder Windows makes
// of it: "C:\Dots..." installs into C:\Dots, and the install names C:\Dots everywhere.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "platform/paths.h"
#include "platform/shell_folders.h"
#include "platform/shortcuts.h"
#include "support/window_manager.h"
#include "window_fixture.h"

namespace knt::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kInvalidFolder = "安装路径非法，请重新修改！";

class FolderNamesTest : public WindowRunTest {
 protected:
  // The names drive C: holds, as the host lists them.
  std::vector<std::string> names_on_c() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host("C:\\"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // How many invalid-folder boxes dialogs.log holds, once it holds `count` (at most 30 s): the
  // box is recorded as it is answered, a moment after the refusal is logged.
  size_t await_boxes(size_t count) {
    size_t seen = 0;
    for (int i = 0; i < 300 && seen < count; ++i) {
      seen = count_of(dialogs_log(), kInvalidFolder);
      if (seen < count) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
  }

  // Replaces the folder field's text with `folder` as a person types it, then clicks the
  // install button. The test's X server has no window manager to give the keyboard back to the
  // install window when a box closes, so the test does what a manager does on the click. The
  // field is checked to hold the folder before the click (type_in_field).
  void type_folder_and_install(const std::string& folder) {
    tool({"xdotool", "windowfocus", "--sync", window_});
    click("EditInstallPath");
    ASSERT_EQ(type_in_field(folder), folder) << "the field holds the folder as typed";
    click("BtnInstall");
  }
};

TEST_F(FolderNamesTest, AFolderWindowsCannotHoldGetsItsBoxAndNothingIsMade) {
  ASSERT_TRUE(knt::test::have_tool("xclip")) << "xclip is needed (tools/apt-packages.txt)";
  answers("* = ok\n");
  start_installer();
  const std::vector<std::string> before = names_on_c();
  const std::vector<std::string> folders = {"C:\\Bad<Name>|x",       "C:\\CON",
                                            "C:\\Folder\\NUL",       "C:\\Folder\\nul .txt",
                                            "C:\\COM\xC2\xB9",       "C:\\COM1",
                                            "C:\\x\\CON.txt",        "C:\\CON. "};
  for (size_t i = 0; i < folders.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(type_folder_and_install(folders[i]));
    const std::string log = await_log("install folder refused: " + folders[i], 30);
    EXPECT_THAT(log, HasSubstr("install folder refused: " + folders[i]));
    EXPECT_EQ(await_boxes(i + 1), i + 1) << "one box for " << folders[i];
  }
  EXPECT_EQ(names_on_c(), before) << "nothing of a refused folder is made";
  EXPECT_THAT(install_log(), Not(HasSubstr("install into")));
  EXPECT_THAT(calls("corvanta_helper.exe"), IsEmpty());
}

// Without a window manager and with openbox.
class DotsFolderTest : public FolderNamesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void start_desktop() {
    if (!GetParam()) return;
    ASSERT_TRUE(knt::test::have_tool("openbox")) << "openbox is needed (tools/apt-packages.txt)";
    wm_.emplace(xvfb_.display());
    ASSERT_TRUE(wm_->running()) << "openbox did not start";
  }

  std::optional<knt::test::WindowManager> wm_;
};

// "C:\Dots..." is the folder C:\Dots to Windows: the product is installed there, and the log, the
// registry and the shortcuts name C:\Dots, never the text typed.
TEST_P(DotsFolderTest, ATypedFolderEndingInDotsInstallsIntoTheFolderWindowsMakes) {
  ASSERT_TRUE(knt::test::have_tool("xclip")) << "xclip is needed (tools/apt-packages.txt)";
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  start_installer();
  ASSERT_NO_FATAL_FAILURE(type_folder_and_install("C:\\Dots..."));
  ASSERT_THAT(await_log("install into ", 30), HasSubstr("install into C:\\Dots\n"));
  ASSERT_THAT(await_log("show_complete_view_shown", 120), HasSubstr("show_complete_view_shown"))
      << "the install ends on the completion view";
  click("BtnStart", "VertCompleteView");
  EXPECT_EQ(wait_installer(), 0u);

  EXPECT_TRUE(exists("C:\\Dots\\Corvanta.exe"));
  const auto names = names_on_c();
  EXPECT_NE(std::find(names.begin(), names.end(), "Dots"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Dots..."), names.end());
  EXPECT_THAT(install_log(), Not(HasSubstr("Dots."))) << "no line names the text typed";
  const auto lm = reg::Root::LocalMachine;
  EXPECT_EQ(text_value(lm, kUninstallKey, "InstallLocation").value_or("?"), "C:\\Dots");
  EXPECT_EQ(text_value(lm, kUninstallKey, "UninstallString").value_or("?"),
            "\"C:\\Dots\\Uninstall.exe\"");
  EXPECT_EQ(text_value(lm, "SOFTWARE\\Corvanta", "AppPath").value_or("?"), "C:\\Dots");
  const auto menu = platform::shell::special_folder(platform::shell::kCsidlCommonPrograms);
  ASSERT_TRUE(menu);
  auto start = platform::shortcuts::load_link(*menu + "\\Corvanta\\Corvanta.lnk");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->target, "C:\\Dots\\Corvanta.exe");
  EXPECT_THAT(calls("Corvanta.exe"), Contains("start(\"install_codex\")"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, DotsFolderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Openbox" : "Bare"; });

}  // namespace
}  // namespace knt::e2e
