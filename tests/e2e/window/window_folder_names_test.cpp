// The install folder typed by hand is checked by the machine's name rule and by making it: a
// folder Windows cannot hold (a character it forbids, a device name, also one with a superscript
// digit, also below a folder that does not exist yet, a name ending in a dot or a space) gets the
// invalid-path box, nothing of it is made and the options stay for the next try.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "platform/paths.h"
#include "window_fixture.h"

namespace knt::e2e {
namespace {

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

// Win32 would quietly make "C:\x. " the folder "C:\x" and "C:\Dots..\In" the folder
// "C:\Dots\In": names ending in a dot or a space are refused as the folder picker leaves them out.
TEST_F(FolderNamesTest, AFolderWindowsCannotHoldGetsItsBoxAndNothingIsMade) {
  ASSERT_TRUE(knt::test::have_tool("xclip")) << "xclip is needed (tools/apt-packages.txt)";
  answers("* = ok\n");
  start_installer();
  const std::vector<std::string> before = names_on_c();
  const std::vector<std::string> folders = {"C:\\Bad<Name>|x",       "C:\\CON",
                                            "C:\\Folder\\NUL",       "C:\\Folder\\nul .txt",
                                            "C:\\COM\xC2\xB9",       "C:\\x. ",
                                            "C:\\Dots..\\In",        "C:\\Trail \\"};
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

}  // namespace
}  // namespace knt::e2e
