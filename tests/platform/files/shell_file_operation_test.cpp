// SHFileOperation: where copies and moves land, wildcards, folder trees, the shell's refusals and
// its error box.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace platform::file_ops {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;
namespace fs = std::filesystem;
using knt::test::ScratchMachine;

constexpr uint32_t kCopyFlags = 0x214;    // silent, no confirmation, no confirm mkdir
constexpr uint32_t kMoveFlags = 0x614;    // the same and no error UI
constexpr uint32_t kDeleteFlags = 0x014;  // silent, no confirmation: errors show the box

// Packs the arguments into shell_operation's request. A delete passes an empty destination.
Status run(Function function, const std::string& from, const std::string& to, uint32_t flags) {
  return shell_operation({.function = function, .from = from, .to = to, .flags = flags});
}

TEST(ShellFileOperation, CopyLandsWhereTheShellPutsIt) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* expected;  // the copy of C:\src\app.dll
  };
  // Whether the destination exists decides the layout. C:\src copied to the existing C:\dst nests
  // as C:\dst\src\app.dll, while copied to the missing C:\copy the folder becomes C:\copy itself.
  const Case cases[] = {
      {"a file into an existing folder", "C:\\src\\app.dll", "C:\\dst", "C:\\dst\\app.dll"},
      {"a file under a new name", "C:\\src\\app.dll", "C:\\new\\deep\\renamed.dll",
       "C:\\new\\deep\\renamed.dll"},
      {"a wildcard into a missing folder", "C:\\src\\*.dll", "C:\\made", "C:\\made\\app.dll"},
      {"a folder into an existing folder", "C:\\src", "C:\\dst", "C:\\dst\\src\\app.dll"},
      {"a folder under a new name", "C:\\src", "C:\\copy", "C:\\copy\\app.dll"},
  };
  for (const Case& c : cases) {
    // A fresh machine for each case keeps one case's output from satisfying the next.
    ScratchMachine machine;
    write_host_file(machine.host("C:\\src\\app.dll"), "dll");
    write_host_file(machine.host("C:\\src\\readme.txt"), "txt");
    fs::create_directories(machine.host("C:\\dst"));
    auto done = run(Function::Copy, c.from, c.to, kCopyFlags);
    ASSERT_TRUE(done.ok()) << c.what << ": " << done.error().message;
    EXPECT_EQ(read_host_file(machine.host(c.expected)), "dll") << c.what;
    // A copy leaves its source in place.
    EXPECT_EQ(read_host_file(machine.host("C:\\src\\app.dll")), "dll") << c.what;
  }
}

TEST(ShellFileOperation, AWildcardTakesOnlyItsMatches) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\src\\a.dll"), "a");
  // b.DLL is expected in the output, so *.dll matches without case.
  write_host_file(machine.host("C:\\src\\b.DLL"), "b");
  write_host_file(machine.host("C:\\src\\c.txt"), "c");
  // This folder's name matches the pattern, but kFofFilesOnly keeps it out of the copy.
  fs::create_directories(machine.host("C:\\src\\sub.dll"));
  ASSERT_TRUE(run(Function::Copy, "C:\\src\\*.dll", "C:\\out", kCopyFlags | kFofFilesOnly).ok());
  EXPECT_TRUE(fs::exists(machine.host("C:\\out\\a.dll")));
  EXPECT_TRUE(fs::exists(machine.host("C:\\out\\b.DLL")));
  EXPECT_FALSE(fs::exists(machine.host("C:\\out\\c.txt")));
  EXPECT_FALSE(fs::exists(machine.host("C:\\out\\sub.dll")));
  // A pattern that matches nothing is an error, not an empty success.
  EXPECT_EQ(run(Function::Copy, "C:\\src\\*.exe", "C:\\out", kCopyFlags).code(), win32::kFileNotFound);
}

TEST(ShellFileOperation, FoldersMergeAndReplaceReadOnlyFiles) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\new\\bin\\app.exe"), "v2");
  write_host_file(machine.host("C:\\new\\bin\\added.dll"), "added");
  write_host_file(machine.host("C:\\app\\bin\\app.exe"), "v1");
  write_host_file(machine.host("C:\\app\\bin\\kept.dat"), "kept");
  // The destination's copy is read-only, yet the merge below must still replace it.
  fs::permissions(machine.host("C:\\app\\bin\\app.exe"), fs::perms::owner_read);

  ASSERT_TRUE(run(Function::Copy, "C:\\new\\bin", "C:\\app", kCopyFlags).ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\app\\bin\\app.exe")), "v2");
  EXPECT_EQ(read_host_file(machine.host("C:\\app\\bin\\added.dll")), "added");
  // kept.dat survives, so folders merge file by file instead of replacing the whole folder.
  EXPECT_EQ(read_host_file(machine.host("C:\\app\\bin\\kept.dat")), "kept");

  write_host_file(machine.host("C:\\new\\bin\\app.exe"), "v3");
  // A move merges the same way and then removes the source folder.
  ASSERT_TRUE(run(Function::Move, "C:\\new\\bin", "C:\\app", kMoveFlags).ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\app\\bin\\app.exe")), "v3");
  EXPECT_FALSE(fs::exists(machine.host("C:\\new\\bin")));
}

TEST(ShellFileOperation, MoveRenamesFilesAndFolders) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\a\\f.txt"), "f");
  ASSERT_TRUE(run(Function::Move, "C:\\a\\f.txt", "C:\\b\\g.txt", kMoveFlags).ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\b\\g.txt")), "f");
  EXPECT_FALSE(fs::exists(machine.host("C:\\a\\f.txt")));
  // Like a copy, a folder moved onto an existing folder nests under its own name, so C:\b becomes
  // C:\a\b.
  ASSERT_TRUE(run(Function::Move, "C:\\b", "C:\\a", kMoveFlags).ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\a\\b\\g.txt")), "f");
}

TEST(ShellFileOperation, TheShellsRefusals) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\src\\f.txt"), "f");
  write_host_file(machine.host("C:\\file.txt"), "x");
  struct Case {
    const char* what;
    Function function;
    const char* from;
    const char* to;
    uint32_t code;
  };
  // C:\SRC\F.TXT names the source itself because names compare without case, and C:\src\inner lies
  // inside the folder being copied.
  const Case cases[] = {
      {"a missing source", Function::Copy, "C:\\none.txt", "C:\\dst", win32::kFileNotFound},
      {"a relative source", Function::Copy, "src\\f.txt", "C:\\dst", kDeInvalidFiles},
      {"an empty destination", Function::Copy, "C:\\src\\f.txt", "", kDeInvalidFiles},
      {"a file onto itself", Function::Copy, "C:\\src\\f.txt", "C:\\SRC\\F.TXT", kDeSameFile},
      {"a folder into itself", Function::Copy, "C:\\src", "C:\\src\\inner", kDeDestSubtree},
      {"a folder onto a file", Function::Copy, "C:\\src", "C:\\file.txt", kDeFolderDestIsFile},
      {"a drive's root", Function::Delete, "C:\\", "", kDeRootDir},
      {"a wildcard in a folder name", Function::Delete, "C:\\s*\\f.txt", "", kDeInvalidFiles},
  };
  for (const Case& c : cases) {
    // kMoveFlags suppresses the error box, so each refusal comes back as a code.
    EXPECT_EQ(run(c.function, c.from, c.to, kMoveFlags).code(), c.code) << c.what;
  }
  // None of the refused requests touched the source.
  EXPECT_EQ(read_host_file(machine.host("C:\\src\\f.txt")), "f");
}

TEST(ShellFileOperation, DeleteTakesTreesReadOnlyFilesAndPatterns) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\app\\bin\\a.exe"), "a");
  write_host_file(machine.host("C:\\app\\ro.txt"), "r");
  fs::permissions(machine.host("C:\\app\\ro.txt"), fs::perms::owner_read);
  write_host_file(machine.host("C:\\logs\\1.log"), "1");
  write_host_file(machine.host("C:\\logs\\2.log"), "2");
  write_host_file(machine.host("C:\\logs\\keep.txt"), "k");
  // The read-only file inside the tree goes with it.
  ASSERT_TRUE(run(Function::Delete, "C:\\app", "", kDeleteFlags).ok());
  EXPECT_FALSE(fs::exists(machine.host("C:\\app")));
  ASSERT_TRUE(run(Function::Delete, "C:\\logs\\*.log", "", kDeleteFlags).ok());
  EXPECT_FALSE(fs::exists(machine.host("C:\\logs\\1.log")));
  EXPECT_TRUE(fs::exists(machine.host("C:\\logs\\keep.txt")));
  // Deleting what is already gone gives file-not-found.
  EXPECT_EQ(run(Function::Delete, "C:\\app", "", kDeleteFlags).code(), win32::kFileNotFound);
}

TEST(ShellFileOperation, DeletingATreeNeverFollowsALinkOutOfIt) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\outside\\data.txt"), "precious");
  write_host_file(machine.host("C:\\tree\\own.txt"), "own");
  // The link inside the tree points at a folder outside it.
  fs::create_directory_symlink(machine.host("C:\\outside"), machine.host("C:\\tree\\link"));
  ASSERT_TRUE(run(Function::Delete, "C:\\tree", "", kDeleteFlags).ok());
  EXPECT_FALSE(fs::exists(machine.host("C:\\tree")));
  // Only the link was removed, and the file it pointed to is untouched.
  EXPECT_EQ(read_host_file(machine.host("C:\\outside\\data.txt")), "precious");
}

TEST(ShellFileOperation, CopyingATreeCopiesItsLinksAsLinks) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\outside\\data.txt"), "precious");
  write_host_file(machine.host("C:\\tree\\own.txt"), "own");
  fs::create_directory_symlink(machine.host("C:\\outside"), machine.host("C:\\tree\\link"));
  ASSERT_TRUE(run(Function::Copy, "C:\\tree", "C:\\copy", kCopyFlags).ok());
  // The copy holds a link, not a copied folder.
  EXPECT_TRUE(fs::is_symlink(machine.host("C:\\copy") / "link"));
  EXPECT_EQ(read_host_file(machine.host("C:\\copy\\own.txt")), "own");
}

// Answers the shell's error box in order and can release a held file when asked.
class ScriptedBoxes : public dialogs::Provider {
 public:
  explicit ScriptedBoxes(std::vector<int> answers) : answers_(std::move(answers)) {}
  // Records the caption and text joined by " | " and the flags, runs on_box, then returns the next
  // scripted answer, or Cancel once the script runs out.
  int message_box(std::string_view text, std::string_view caption, uint32_t flags) override {
    texts.push_back(std::string(caption) + " | " + std::string(text));
    flags_seen.push_back(flags);
    // on_box runs before the answer is returned, so a Try Again answer finds the lock already
    // released.
    if (on_box) on_box();
    const int answer = next_ < answers_.size() ? answers_[next_++] : dialogs::kIdCancel;
    return answer;
  }
  // Never returns a folder.
  std::optional<std::string> pick_folder(std::string_view, std::string_view) override { return {}; }

  std::vector<std::string> texts;
  std::vector<uint32_t> flags_seen;
  // Set by a test to act while the box is showing.
  std::function<void()> on_box;

 private:
  std::vector<int> answers_;
  size_t next_ = 0;
};

// Writes three files and holds the middle one open for reading while sharing only reads. A delete,
// which needs delete access, therefore clashes with it until holder is closed.
struct LockedTree {
  explicit LockedTree(ScratchMachine& machine) {
    write_host_file(machine.host("C:\\app\\a.txt"), "a");
    write_host_file(machine.host("C:\\app\\locked.dll"), "l");
    write_host_file(machine.host("C:\\app\\z.txt"), "z");
    auto opened = open_file("C:\\app\\locked.dll", {.access = kAccessRead, .share = kShareRead});
    EXPECT_TRUE(opened.ok());
    // holder stays default-constructed if the open failed, which the EXPECT above already reports.
    if (opened) holder = std::move(*opened);
  }
  File holder;
};

TEST(ShellFileOperation, WithoutTheBoxALockedFileStopsTheDelete) {
  ScratchMachine machine;
  LockedTree tree(machine);
  // With no error box, the first failure ends the delete and its code is returned.
  EXPECT_EQ(run(Function::Delete, "C:\\app", "", kMoveFlags).code(), win32::kSharingViolation);
  // a.txt is gone and z.txt remains, so the delete stopped at the locked file partway through the
  // tree.
  EXPECT_FALSE(fs::exists(machine.host("C:\\app\\a.txt")));  // done before the failure
  EXPECT_TRUE(fs::exists(machine.host("C:\\app\\locked.dll")));
  EXPECT_TRUE(fs::exists(machine.host("C:\\app\\z.txt")));
}

TEST(ShellFileOperation, TheErrorBoxRetriesSkipsOrCancels) {
  struct Case {
    const char* what;
    std::vector<int> answers;
    bool release_on_box;
    uint32_t code;
    bool locked_left;
    bool others_left;
  };
  // Cancel stops with everything after the lock left in place. Continue skips the locked file,
  // deletes z.txt and still returns the sharing violation. Try Again, with the holder closed from
  // inside the box, retries, succeeds with 0 and removes everything.
  const Case cases[] = {
      {"cancel", {dialogs::kIdCancel}, false, win32::kCancelled, true, true},
      {"continue skips the file", {dialogs::kIdContinue}, false, win32::kSharingViolation, true, false},
      {"try again after the lock is gone", {dialogs::kIdTryAgain}, true, 0, false, false},
  };
  for (const Case& c : cases) {
    ScratchMachine machine;
    LockedTree tree(machine);
    auto boxes = std::make_shared<ScriptedBoxes>(c.answers);
    if (c.release_on_box) boxes->on_box = [&] { tree.holder.close(); };
    // The provider is set only around the run and reset afterwards, so other tests get no scripted
    // answers.
    dialogs::set_provider(boxes);
    const Status done = run(Function::Delete, "C:\\app", "", kDeleteFlags);
    dialogs::set_provider(nullptr);
    EXPECT_EQ(done.code(), c.code) << c.what;
    // Exactly one box appears in every case, including Try Again, because the retry succeeds.
    ASSERT_EQ(boxes->texts.size(), 1u) << c.what;
    EXPECT_EQ(boxes->texts[0],
              "Error Deleting File or Folder | Cannot delete locked.dll: " +
                  win32::message(win32::kSharingViolation))
        << c.what;
    EXPECT_EQ(boxes->flags_seen[0], dialogs::kMbCancelTryContinue | dialogs::kMbIconError);
    EXPECT_EQ(fs::exists(machine.host("C:\\app\\locked.dll")), c.locked_left) << c.what;
    EXPECT_EQ(fs::exists(machine.host("C:\\app\\z.txt")), c.others_left) << c.what;
  }
}

}  // namespace
}  // namespace platform::file_ops
