// The install script against files in use and other drives: a locked file of the payload is
// moved aside and written again, an install on another drive keeps the moved files on that drive,
// an extraction that cannot go on ends the installer, and the running product is closed first.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>

#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/pending_renames.h"
#include "platform/windows.h"
#include "script_fixture.h"
#include "support/standin_harness.h"

namespace kntsetup::scripts::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class InstallFilesTest : public ScriptFixture {
 protected:
  explicit InstallFilesTest(const nlohmann::json& settings = nlohmann::json::object())
      : ScriptFixture(settings) {
    // The file layer writes a payload file through a temporary file renamed over the target,
    // which does not ask the target's share modes; this hook asks them as CreateFileW would.
    platform::file_faults::set_hook([](platform::file_faults::Operation operation,
                                       std::string_view path) -> uint32_t {
      if (operation != platform::file_faults::Operation::Create) return 0;
      auto allowed = platform::check_share_mode(path, platform::kAccessWrite);
      return allowed ? 0 : allowed.code();
    });
  }
  ~InstallFilesTest() override { platform::file_faults::set_hook({}); }

  void prepare(const std::vector<std::string>& words = {}) {
    load_install_script();
    set_command_line(words);
    fire("KNTSE_BeforeInit");
    ASSERT_EQ(Run("global_ss_install = true InstallPath = global_install_path return 1"), "1");
    fire("KNTSE_BeforeInstall");
    folder_ = global_text("global_install_path");
  }

  // An earlier Corvanta.exe in the install folder, held open with `sharing`.
  platform::File hold_program(uint32_t sharing) {
    const auto file = host(folder_ + "\\Corvanta.exe");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "earlier";
    auto held = platform::open_file(folder_ + "\\Corvanta.exe",
                                    {.access = platform::kAccessRead, .share = sharing});
    EXPECT_TRUE(held) << held.error().message;
    return held ? std::move(*held) : platform::File();
  }

  // Waits (at most a minute) until a window of that class exists.
  static bool wait_for_window(const std::string& window_class) {
    for (int attempt = 0; attempt < 600; ++attempt) {
      auto found = platform::windows::find_window(window_class, std::nullopt);
      if (found && *found) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::vector<std::string> pending_deletes() {
    std::vector<std::string> out;
    auto pending = platform::pending_renames::pending();
    if (!pending) return out;
    for (const auto& operation : *pending) {
      if (operation.destination.empty()) out.push_back(operation.source);
    }
    return out;
  }

  std::string folder_;
};

TEST_F(InstallFilesTest, ALockedFileIsMovedAsideScheduledForRebootAndWrittenAgain) {
  prepare();
  platform::File held = hold_program(platform::kShareRead | platform::kShareDelete);
  fire("KNTSE_OnInstall");
  EXPECT_NE(read_bytes(host(folder_ + "\\Corvanta.exe")), "earlier");
  EXPECT_EQ(read_bytes(host(folder_ + "\\Corvanta.exe")).substr(0, 4), "\x7f" "ELF");
  EXPECT_THAT(debug_log(), HasSubstr("\\Corvanta.exe  创建文件出错:32"));
  // The earlier file now lies in the temporary folder under a unique name, deleted at reboot.
  const std::string temp = expand("%TMP%");
  const auto deletes = pending_deletes();
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_TRUE(deletes[0].starts_with(temp + "\\")) << deletes[0];
  EXPECT_EQ(read_bytes(host(deletes[0])), "earlier");
}

TEST_F(InstallFilesTest, AFileThatCannotBeMovedEndsTheInstallerWithItsBox) {
  prepare();
  ASSERT_EQ(Run("global_ss_install = false return 1"), "1");  // the window run
  platform::File held = hold_program(platform::kShareRead);
  EXPECT_EXIT(fire("KNTSE_OnInstall"), ::testing::ExitedWithCode(0), "");
  EXPECT_THAT(dialogs_log(), HasSubstr("释放文件时出现错误，安装程序将终止！"));
  EXPECT_FALSE(exists(folder_ + "\\Uninst.dar1"));
}

// The silent run shows the same box (answered without a window) but must not report the
// failed install as a success: it ends with 2.
TEST_F(InstallFilesTest, ASilentRunThatCannotUnpackEndsWithTwoAfterItsBox) {
  prepare();
  platform::File held = hold_program(platform::kShareRead);
  EXPECT_EXIT(fire("KNTSE_OnInstall"), ::testing::ExitedWithCode(2), "");
  EXPECT_THAT(dialogs_log(), HasSubstr("释放文件时出现错误，安装程序将终止！"));
  EXPECT_FALSE(exists(folder_ + "\\Uninst.dar1"));
}

TEST_F(InstallFilesTest, TheRunningProductIsEndedBeforeTheExtraction) {
  prepare();
  // The earlier product runs from the install folder until it is asked to close.
  machine_.set("standins", {{"corvanta", {{"run_ms", -1}}}});
  knt::test::place_file(machine_, KNT_CORVANTA_STANDIN, folder_ + "\\Corvanta.exe");
  auto running = knt::test::start_program(folder_ + "\\Corvanta.exe", "/auto");
  ASSERT_TRUE(wait_for_window("CorvantaWnd"));
  fire("KNTSE_OnInstall");
  EXPECT_TRUE(running.wait(std::chrono::seconds(30)));
  EXPECT_EQ(read_bytes(host(folder_ + "\\Uninst.dar0")), resource_bytes("LUA", "GLOBAL_VAR.LUAC"));
}

class OtherDriveTest : public InstallFilesTest {
 protected:
  OtherDriveTest()
      : InstallFilesTest({{"volumes", nlohmann::json::array({{{"letter", "C"}, {"drive_type", "fixed"}},
                                                             {{"letter", "D"}, {"drive_type", "fixed"}}})}}) {}
};

TEST_F(OtherDriveTest, FilesMovedAsideStayOnTheInstallDriveAndTheirFolderIsRemoved) {
  prepare({"-path=D:\\Apps\\Corvanta"});
  ASSERT_EQ(folder_, "D:\\Apps\\Corvanta");
  platform::File held = hold_program(platform::kShareRead | platform::kShareDelete);
  fire("KNTSE_OnInstall");
  const auto deletes = pending_deletes();
  ASSERT_EQ(deletes.size(), 1u) << debug_log();
  EXPECT_TRUE(deletes[0].starts_with("D:\\Apps\\del_reboot\\")) << deletes[0];
  EXPECT_THAT(debug_log(), HasSubstr("Move D:\\Apps\\Corvanta\\Corvanta.exe to D:\\Apps\\del_reboot\\"));
  // Everything in the folder could go at once, so the folder itself is gone too.
  EXPECT_FALSE(exists("D:\\Apps\\del_reboot"));
  EXPECT_TRUE(exists("D:\\Apps\\Corvanta\\Uninst.dar1"));
}

class RunningProductTest : public ScriptFixture {
 protected:
  void SetUp() override {
    auto window = platform::windows::create_window("CorvantaWnd", "Corvanta");
    ASSERT_TRUE(window) << window.error().message;
    window_ = *window;
    answers_ = machine_.root() / "answers.txt";
    ::setenv("PLATFORM_DIALOG_ANSWERS", answers_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PLATFORM_DIALOG_ANSWERS");
    (void)platform::windows::destroy_window(window_);
  }
  void answer(const std::string& rule) { std::ofstream(answers_) << rule << "\n"; }

  platform::windows::Hwnd window_{};
  std::filesystem::path answers_;
};

TEST_F(RunningProductTest, TheWindowRunAsksAndCancelEndsTheInstaller) {
  answer("正在运行 = cancel");
  load_install_script();
  fire("KNTSE_BeforeInit");
  ASSERT_EQ(Run("InstallPath = global_install_path return 1"), "1");
  EXPECT_EXIT(fire("KNTSE_BeforeInstall"), ::testing::ExitedWithCode(0), "");
  EXPECT_THAT(dialogs_log(), HasSubstr("检测到 Corvanta 正在运行"));
  EXPECT_THAT(dialogs_log(), HasSubstr("Corvanta - 安装"));
  EXPECT_FALSE(exists(global_text("global_install_path")));
}

TEST_F(RunningProductTest, TheWindowRunGoesOnAfterOk) {
  answer("正在运行 = ok");
  load_install_script();
  fire("KNTSE_BeforeInit");
  ASSERT_EQ(Run("InstallPath = global_install_path return 1"), "1");
  fire("KNTSE_BeforeInstall");
  EXPECT_THAT(dialogs_log(), HasSubstr("answer: 1 IDOK"));
  EXPECT_TRUE(exists(global_text("global_install_path")));
}

TEST_F(RunningProductTest, ASilentInstallDoesNotAsk) {
  answer("* = cancel");
  load_install_script();
  fire("KNTSE_BeforeInit");
  ASSERT_EQ(Run("global_ss_install = true InstallPath = global_install_path return 1"), "1");
  fire("KNTSE_BeforeInstall");
  EXPECT_EQ(dialogs_log(), "");
}

}  // namespace
}  // namespace kntsetup::scripts::test
