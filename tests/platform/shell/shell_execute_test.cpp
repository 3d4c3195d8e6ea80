// ShellExecute on the machine: programs start, URLs and documents are recorded, pins are
// recorded, shortcuts open their targets.
#include "platform/shell_execute.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/shortcuts.h"
#include "support/scratch_machine.h"

namespace platform::shell {
namespace {

namespace fs = std::filesystem;
using knt::test::ScratchMachine;

// The process tests' child program, placed in the machine as C:\Tools\child.exe.
void install_child(ScratchMachine& machine) {
  // machine.host maps a Windows path inside the scratch machine to its place in the host file
  // tree.
  const fs::path target = machine.host("C:\\Tools\\child.exe");
  fs::create_directories(target.parent_path());
  std::error_code ec;
  // The error_code overload reports a failed hard link instead of throwing, and the child is then
  // copied in its place.
  fs::create_hard_link(KNT_TEST_CHILD, target, ec);
  if (ec) fs::copy_file(KNT_TEST_CHILD, target);
}

TEST(ShellExecute, PathIsUrl) {
  // A scheme before the colon makes a URL. A path with a drive letter, a bare file name, a scheme
  // starting with a digit, or a scheme containing a space does not.
  EXPECT_TRUE(path_is_url("https://example.com/x"));
  EXPECT_TRUE(path_is_url("mailto:someone@example.com"));
  EXPECT_TRUE(path_is_url("ms-settings:privacy"));
  EXPECT_FALSE(path_is_url("C:\\Windows\\notepad.exe"));
  EXPECT_FALSE(path_is_url("readme.txt"));
  EXPECT_FALSE(path_is_url("1http://x"));
  EXPECT_FALSE(path_is_url("ht tp://x"));
}

TEST(ShellExecute, AProgramStartsWithItsParametersAndCanBeWaitedFor) {
  ScratchMachine machine;
  install_child(machine);
  // The empty verb, "open" in either case, and "runas" all start the program. keep_process hands
  // back the process, so wait returns the 7 that "exit 7" asks the child for.
  for (const char* verb : {"", "open", "runas", "OPEN"}) {
    auto started = execute({.verb = verb, .file = "C:\\Tools\\child.exe", .parameters = "exit 7",
                            .directory = "C:\\Tools", .show_command = 0, .keep_process = true});
    ASSERT_TRUE(started.ok()) << verb << ": " << started.error().message;
    ASSERT_TRUE(started->process.has_value());
    EXPECT_EQ(*started->process->wait(), 7u);
    // The outcome names the pid of the kept process.
    EXPECT_EQ(started->outcome, "started pid " + std::to_string(started->process->pid()));
  }
  // A verb that a program has no association for fails with kNoAssociation instead of starting it.
  EXPECT_EQ(execute({.verb = "print", .file = "C:\\Tools\\child.exe"}).code(), kNoAssociation);
}

TEST(ShellExecute, UrlsDocumentsAndFoldersAreRecordedNotOpened) {
  ScratchMachine machine;
  std::ofstream(machine.host("C:\\readme.txt")) << "text";
  auto url = execute({.file = "https://example.com/welcome", .show_command = 1});
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->outcome, "url recorded");
  EXPECT_FALSE(url->process.has_value());
  EXPECT_EQ(execute({.file = "C:\\readme.txt"})->outcome, "opened with its associated program");
  EXPECT_EQ(execute({.verb = "explore", .file = "C:\\Windows"})->outcome, "folder opened");
  EXPECT_EQ(execute({.verb = "edit", .file = "C:\\readme.txt"}).code(), kNoAssociation);
  // A missing file in an existing folder is file-not-found, while a missing folder is
  // path-not-found.
  EXPECT_EQ(execute({.file = "C:\\missing.txt"}).code(), win32::kFileNotFound);
  EXPECT_EQ(execute({.file = "C:\\no\\missing.txt"}).code(), win32::kPathNotFound);

  auto recorded = recorded_requests();
  ASSERT_TRUE(recorded.ok());
  // All six calls are recorded, failures included, in call order. Index 3 is the edit with no
  // association, and index 4 is the missing file.
  ASSERT_EQ(recorded->size(), 6u);
  EXPECT_EQ((*recorded)[0].file, "https://example.com/welcome");
  EXPECT_EQ((*recorded)[0].outcome, "url recorded");
  EXPECT_EQ((*recorded)[0].error, 0u);
  EXPECT_EQ((*recorded)[3].error, kNoAssociation);
  EXPECT_EQ((*recorded)[4].error, win32::kFileNotFound);
}

TEST(ShellExecute, PinVerbsAreRecorded) {
  ScratchMachine machine;
  install_child(machine);
  struct Case {
    const char* verb;
    const char* outcome;
  };
  // Pin verbs match without case, and each gives its own outcome text.
  const Case cases[] = {{"Taskbarpin", "pinned to the taskbar"},
                        {"taskbarunpin", "unpinned from the taskbar"},
                        {"startpin", "pinned to Start"},
                        {"StartUnpin", "unpinned from Start"}};
  for (const Case& c : cases) {
    auto pinned = execute({.verb = c.verb, .file = "C:\\Tools\\child.exe"});
    ASSERT_TRUE(pinned.ok()) << c.verb;
    EXPECT_EQ(pinned->outcome, c.outcome);
  }
  // An unpin of a missing program fails but is still recorded, as the last recorded request shows.
  EXPECT_EQ(execute({.verb = "taskbarunpin", .file = "C:\\Tools\\gone.exe"}).code(), win32::kFileNotFound);
  EXPECT_EQ(recorded_requests()->back().verb, "taskbarunpin");
}

TEST(ShellExecute, ShortcutsOpenWhatTheyPointAt) {
  ScratchMachine machine;
  install_child(machine);
  // execute on the .lnk runs the link's target with its arguments and working directory, so the
  // exit code 5 comes from "exit 5".
  ASSERT_TRUE(shortcuts::save_link("C:\\child.lnk", {.target = "C:\\Tools\\child.exe",
                                                     .arguments = "exit 5",
                                                     .working_directory = "C:\\Tools"})
                  .ok());
  auto started = execute({.file = "C:\\child.lnk", .keep_process = true});
  ASSERT_TRUE(started.ok()) << started.error().message;
  ASSERT_TRUE(started->process.has_value());
  EXPECT_EQ(*started->process->wait(), 5u);

  ASSERT_TRUE(shortcuts::save_internet_shortcut("C:\\site.url", {.url = "https://example.com/"}).ok());
  // An Internet shortcut resolves to its URL, which is recorded and named in the outcome.
  EXPECT_EQ(execute({.file = "C:\\site.url"})->outcome, "url recorded: https://example.com/");
}

}  // namespace
}  // namespace platform::shell
