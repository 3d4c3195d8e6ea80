// The folder, copy, move, rename and delete operations, run as Lua chunks against a scratch
// machine.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "platform/dialogs.h"
#include "platform/file.h"
#include "platform/pending_renames.h"
#include "script_test.h"

namespace kntsetup::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Answers message boxes from a function and remembers their captions.
class ScriptedDialogs : public platform::dialogs::Provider {
 public:
  using Answer = std::function<int(std::string_view text, std::string_view caption)>;
  explicit ScriptedDialogs(Answer answer) : answer_(std::move(answer)) {}
  // Records the caption and text of each box in call order, including boxes other than the delete
  // prompt, and ignores the style flags.
  int message_box(std::string_view text, std::string_view caption, uint32_t) override {
    captions.emplace_back(caption);
    texts.emplace_back(text);
    return answer_(text, caption);
  }
  // Any folder picker used here behaves as if it were cancelled.
  std::optional<std::string> pick_folder(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  std::vector<std::string> captions;
  std::vector<std::string> texts;

 private:
  Answer answer_;
};

class FileOps : public ScriptTest {
 protected:
  // Removes the scripted provider, whose answer functions capture the test's locals, so it cannot
  // be used after the test ends.
  void TearDown() override { platform::dialogs::set_provider(nullptr); }

  // Writes a file of the machine, folders made.
  void write(const std::string& windows_path, const std::string& content = "data") {
    // Creates the parent folders first, so a file can be written at any depth.
    const fs::path host = machine_.host(windows_path);
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
  }
  bool exists(const std::string& windows_path) { return fs::exists(machine_.host(windows_path)); }
  std::string content(const std::string& windows_path) {
    return read_file(machine_.host(windows_path));
  }
  std::string debug_log() { return read_file(machine_.root() / "debug.log"); }

  // Holds the file open without delete sharing, so deleting it fails with 32.
  platform::File lock(const std::string& windows_path) {
    // Opened with default options, the file is held so that deleting or moving it fails with a
    // sharing violation until the handle is closed.
    auto file = platform::open_file(windows_path, {});
    EXPECT_TRUE(file.ok()) << file.error().message;
    return std::move(*file);
  }
  // Installs the provider and returns it, so the test can read its captions and texts afterwards.
  std::shared_ptr<ScriptedDialogs> answer_with(ScriptedDialogs::Answer answer) {
    auto dialogs = std::make_shared<ScriptedDialogs>(std::move(answer));
    platform::dialogs::set_provider(dialogs);
    return dialogs;
  }
};

TEST_F(FileOps, CreateDirectoryMakesEveryMissingParent) {
  write("C:\\Data\\file.txt");
  // A path that already exists, even as a file, counts as success. A path below a file fails, and
  // so does a drive that does not exist.
  const ScriptCase cases[] = {
      {R"(return Lua_CreateDirectory([[C:\Program Files (x86)\Corvanta\bin]]))", "true"},
      {R"(return Lua_CreateDirectory([[%TEMP%\Corvanta]]))", "true"},
      {R"(return Lua_CreateDirectory([[C:\Data\file.txt]]))", "true"},  // something is there
      {R"(return Lua_CreateDirectory([[C:\Data\file.txt\below]]))", "false"},
      {R"(return Lua_CreateDirectory([[Q:\Nowhere]]))", "false"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c;
  EXPECT_TRUE(fs::is_directory(machine_.host("C:\\Program Files (x86)\\Corvanta\\bin")));
  EXPECT_TRUE(fs::is_directory(machine_.host("C:\\Users\\User\\AppData\\Local\\Temp\\Corvanta")));
  const std::string log = debug_log();
  EXPECT_THAT(log, HasSubstr("Create Directory C:\\Program Files (x86)\\Corvanta\\bin!"));
  EXPECT_THAT(log, HasSubstr("Fun:Lua_CreateDirectory, Description:Q:\\Nowhere it's not exists!"));
}

TEST_F(FileOps, CopyPutsAFileIntoAnExistingFolderAndCopiesPatterns) {
  write("C:\\Src\\a.dll", "A");
  write("C:\\Src\\b.dll", "B");
  write("C:\\Src\\readme.txt", "R");
  write("C:\\Src\\sub\\c.dll", "C");
  fs::create_directories(machine_.host("C:\\Dest"));
  // Copying to an existing folder keeps the name, and copying to any other path renames the copy.
  // A pattern copies only matching files into a folder it creates. Copying a folder takes its
  // contents too, and a missing source or a pattern with no match returns false.
  const ScriptCase cases[] = {
      {R"(return Lua_CopyFile([[C:\Src\a.dll]], [[C:\Dest]]))", "true"},
      {R"(return Lua_CopyFile([[C:\Src\readme.txt]], [[C:\Dest\renamed.txt]]))", "true"},
      {R"(return Lua_CopyFile([[C:\Src\*.dll]], [[C:\Pattern]]))", "true"},
      {R"(return Lua_CopyFile([[C:\Src\sub]], [[C:\Dest]]))", "true"},
      {R"(return Lua_CopyFile([[C:\Src\missing.dll]], [[C:\Dest]]))", "false"},
      {R"(return Lua_CopyFile([[C:\Src\*.exe]], [[C:\Dest]]))", "false"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c;
  EXPECT_EQ(content("C:\\Dest\\a.dll"), "A");
  EXPECT_EQ(content("C:\\Dest\\renamed.txt"), "R");
  EXPECT_EQ(content("C:\\Pattern\\a.dll"), "A");
  EXPECT_EQ(content("C:\\Pattern\\b.dll"), "B");
  EXPECT_FALSE(exists("C:\\Pattern\\readme.txt"));
  EXPECT_EQ(content("C:\\Dest\\sub\\c.dll"), "C");
  EXPECT_TRUE(exists("C:\\Src\\a.dll"));
  const std::string log = debug_log();
  EXPECT_THAT(log, HasSubstr("Copy C:\\Src\\a.dll to C:\\Dest !"));
  EXPECT_THAT(log, HasSubstr("Fun:Lua_CopyFile, Description:C:\\Src\\missing.dll it's not exists!"));
}

TEST_F(FileOps, MoveAndRename) {
  write("C:\\Src\\a.txt", "A");
  write("C:\\Src\\b.txt", "B");
  write("C:\\Dest\\b.txt", "old");
  write("C:\\Src\\tree\\x.txt", "X");
  // The cases depend on order: the first rename moves b.txt away, so the second rename of the same
  // source fails as missing.
  const ScriptCase cases[] = {
      {R"(return Lua_MoveFile([[C:\Src\a.txt]], [[C:\Dest]]))", "true"},
      {R"(return Lua_MoveFile([[C:\Src\tree]], [[C:\Moved]]))", "true"},
      {R"(return Lua_MoveFile([[C:\Src\gone.txt]], [[C:\Dest]]))", "false"},
      {R"(return Lua_RenameFile([[C:\Src\b.txt]], [[C:\Dest\b.txt]]))", "true"},  // replaces
      {R"(return Lua_RenameFile([[C:\Src\b.txt]], [[C:\Dest\c.txt]]))", "false"},
      {R"(return Lua_RenameFile([[C:\Dest\b.txt]], [[C:\Nowhere\b.txt]]))", "false"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c;
  EXPECT_EQ(content("C:\\Dest\\a.txt"), "A");
  EXPECT_FALSE(exists("C:\\Src\\a.txt"));
  EXPECT_EQ(content("C:\\Moved\\x.txt"), "X");
  EXPECT_EQ(content("C:\\Dest\\b.txt"), "B");
  const std::string log = debug_log();
  EXPECT_THAT(log, HasSubstr("Move C:\\Src\\a.txt to C:\\Dest !"));
  EXPECT_THAT(log, HasSubstr("MoveFile C:\\Src\\b.txt to C:\\Dest\\b.txt !"));
  EXPECT_THAT(log, HasSubstr("MoveFile C:\\Dest\\b.txt to C:\\Nowhere\\b.txt failed!"));
  EXPECT_THAT(log, HasSubstr("Fun:Lua_RenameFile, Description:C:\\Src\\b.txt it's not exists!"));
}

TEST_F(FileOps, AMoveThatFailsSaysWhy) {
  write("C:\\Src\\held.txt");
  auto held = lock("C:\\Src\\held.txt");
  EXPECT_EQ(Run(R"(return Lua_MoveFile([[C:\Src\held.txt]], [[C:\Dest\held.txt]]))"), "false");
  EXPECT_TRUE(exists("C:\\Src\\held.txt"));
  const std::string log = debug_log();
  EXPECT_THAT(log, HasSubstr("Move C:\\Src\\held.txt to C:\\Dest\\held.txt failed!"));
  // The log reports the shell's error in hex. 0x20 is 32, the same sharing violation that lock()
  // causes.
  EXPECT_THAT(log, HasSubstr("SHFileOperation error code : 0x20"));
}

TEST_F(FileOps, DeletesOfWhatIsNotThereSucceedWithoutAsking) {
  // Each answer would count as failure, so the empty captions show that no box was shown.
  auto dialogs = answer_with([](std::string_view, std::string_view) { return 0; });
  const ScriptCase cases[] = {
      {R"(return Lua_DeleteFile([[C:\Missing\x.txt]]))", "true"},
      {R"(return Lua_DeleteFileEx([[C:\Missing\x.txt]]))", "true"},
      {R"(return Lua_DeleteFileAfterReboot([[C:\Missing\x.txt]]))", "true"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c;
  EXPECT_TRUE(dialogs->captions.empty());
}

TEST_F(FileOps, DeleteTakesFilesAndFoldersWithTheirContents) {
  write("C:\\App\\a.txt");
  write("C:\\App\\sub\\b.txt");
  write("C:\\Other\\c.txt");
  EXPECT_EQ(Run(R"(return Lua_DeleteFile([[C:\App\a.txt]]))"), "true");
  EXPECT_FALSE(exists("C:\\App\\a.txt"));
  EXPECT_EQ(Run(R"(return Lua_DeleteFile([[C:\App]]))"), "true");
  EXPECT_FALSE(exists("C:\\App"));
  EXPECT_EQ(Run(R"(return Lua_DeleteFileEx([[C:\Other]]))"), "true");
  EXPECT_FALSE(exists("C:\\Other"));
}

TEST_F(FileOps, DeleteOfALockedFileAsksAndFollowsTheAnswer) {
  write("C:\\App\\held.dll");
  // Held in an optional so the Retry answer can close the handle from inside the callback.
  std::optional<platform::File> held = lock("C:\\App\\held.dll");
  struct Case {
    int answer;
    const char* result;
    bool deleted;
  };
  // Retry comes last because it releases the lock and deletes the file, which would change the
  // cases after it.
  const Case cases[] = {
      {platform::dialogs::kIdIgnore, "true", false},
      {0, "false", false},  // the box could not be shown
      {platform::dialogs::kIdRetry, "true", true},  // the lock is gone when Retry is pressed
  };
  for (const Case& c : cases) {
    auto dialogs = answer_with([&](std::string_view, std::string_view caption) {
      // Only boxes with the delete prompt's caption get the case's answer; the shell's own error
      // box is cancelled.
      if (caption != "提示") return platform::dialogs::kIdCancel;  // the shell's own error box
      if (c.answer == platform::dialogs::kIdRetry) held.reset();
      return c.answer;
    });
    EXPECT_EQ(Run(R"(return Lua_DeleteFile([[C:\App\held.dll]]))"), c.result) << c.answer;
    EXPECT_EQ(exists("C:\\App\\held.dll"), !c.deleted) << c.answer;
    ASSERT_FALSE(dialogs->texts.empty());
    EXPECT_EQ(dialogs->texts.back(),
              "无法删除\"C:\\App\\held.dll\"，可能是被占用，请关闭占用程序后点击重试或者点击"
              "忽略在卸载完成之后手动删除！");
  }
  EXPECT_THAT(debug_log(), HasSubstr("Delete C:\\App\\held.dll failed!"));
  EXPECT_THAT(debug_log(), HasSubstr("SHFileOperation error code : 0x"));
}

TEST_F(FileOps, RetryOnAFileThatStaysLockedAsksAgain) {
  write("C:\\App\\held.dll");
  auto held = lock("C:\\App\\held.dll");
  int asked = 0;
  auto dialogs = answer_with([&](std::string_view, std::string_view caption) {
    if (caption != "提示") return platform::dialogs::kIdCancel;
    // Answers Retry twice and then Ignore. The file stays locked, so the prompt appears three
    // times and the call returns true.
    return ++asked < 3 ? platform::dialogs::kIdRetry : platform::dialogs::kIdIgnore;
  });
  EXPECT_EQ(Run(R"(return Lua_DeleteFile([[C:\App\held.dll]]))"), "true");
  EXPECT_EQ(asked, 3);
}

TEST_F(FileOps, AbortOnTheDeleteBoxEndsTheInstallerWithCodeZero) {
  write("C:\\App\\held.dll");
  auto held = lock("C:\\App\\held.dll");
  answer_with([](std::string_view, std::string_view caption) {
    return caption == "提示" ? platform::dialogs::kIdAbort : platform::dialogs::kIdCancel;
  });
  // Abort ends the process with code 0 before os.exit(7) can run. EXPECT_EXIT runs the chunk in a
  // child process.
  EXPECT_EXIT(Run(R"(Lua_DeleteFile([[C:\App\held.dll]]) os.exit(7))"),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(FileOps, DeleteExNeverAsks) {
  write("C:\\App\\held.dll");
  auto held = lock("C:\\App\\held.dll");
  auto dialogs = answer_with([](std::string_view, std::string_view) { return 0; });
  // DeleteEx reports the lock as false and never shows the prompt, so the file stays.
  EXPECT_EQ(Run(R"(return Lua_DeleteFileEx([[C:\App\held.dll]]))"), "false");
  EXPECT_TRUE(dialogs->captions.empty());
  EXPECT_TRUE(exists("C:\\App\\held.dll"));
}

TEST_F(FileOps, DeleteAfterRebootIsCarriedOutAtTheNextStart) {
  write("C:\\Program Files (x86)\\Corvanta\\old.dll");
  fs::create_directories(machine_.host("C:\\Users\\User\\AppData\\Local\\Temp\\del_reboot"));
  EXPECT_EQ(Run(R"(return Lua_DeleteFileAfterReboot([[%ProgramFiles(x86)%\Corvanta\old.dll]]))"),
            "true");
  EXPECT_EQ(Run(R"(return Lua_DeleteFileAfterReboot([[%TEMP%\del_reboot]]))"), "true");
  // Each call adds an entry in call order with an empty destination, and nothing is deleted until
  // the pending entries are carried out.
  auto pending = platform::pending_renames::pending();
  ASSERT_TRUE(pending.ok());
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].source, "C:\\Program Files (x86)\\Corvanta\\old.dll");
  EXPECT_TRUE((*pending)[0].destination.empty());
  EXPECT_TRUE(exists("C:\\Program Files (x86)\\Corvanta\\old.dll"));

  auto outcomes = platform::pending_renames::carry_out();  // what `platformctl reboot` runs
  ASSERT_TRUE(outcomes.ok());
  EXPECT_FALSE(exists("C:\\Program Files (x86)\\Corvanta\\old.dll"));
  EXPECT_FALSE(exists("C:\\Users\\User\\AppData\\Local\\Temp\\del_reboot"));
  EXPECT_THAT(debug_log(), HasSubstr("Lua_DeleteFileAfterReboot"));
}

TEST_F(FileOps, DeleteAfterRebootNeedsAnElevatedInstaller) {
  write("C:\\App\\old.dll");
  // Without elevation the call fails and records nothing. Elevation is switched back on before the
  // pending list is read.
  machine_.set("elevated", false);
  EXPECT_EQ(Run(R"(return Lua_DeleteFileAfterReboot([[C:\App\old.dll]]))"), "false");
  machine_.set("elevated", true);
  EXPECT_TRUE(platform::pending_renames::pending()->empty());
}

TEST_F(FileOps, PathFileExistsTakesThePathAsGiven) {
  write("C:\\Users\\User\\AppData\\Local\\Temp\\x.txt");
  // The path is checked as given: case does not matter, but %VAR% is not expanded, wildcards are
  // not matched, and nil gives false.
  const ScriptCase cases[] = {
      {R"(return Lua_PathFileExists([[C:\Users\User\AppData\Local\Temp\x.txt]]))", "true"},
      {R"(return Lua_PathFileExists([[c:\users\user\appdata\local\temp]]))", "true"},
      {R"(return Lua_PathFileExists([[%TEMP%\x.txt]]))", "false"},
      {R"(return Lua_PathFileExists([[C:\Users\User\AppData\Local\Temp\*.txt]]))", "false"},
      {R"(return Lua_PathFileExists(nil))", "false"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c;
}

}  // namespace
}  // namespace kntsetup::test
