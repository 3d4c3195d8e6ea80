// DeleteFile, RemoveDirectory, MoveFileEx and CopyFile with Windows semantics, and the current
// folder.
#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/current_directory.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/leftovers.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace platform::file_ops {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;
namespace fs = std::filesystem;
using knt::test::ScratchMachine;

// Clears every write bit, which the file layer treats as read-only, as the later access-denied
// refusals show.
void make_read_only(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// Opens the file for reading with the given share mode and keeps it open for as long as the
// returned File lives; a failed open is reported and an empty File returned so the test can go on.
File hold(const std::string& path, uint32_t share) {
  auto file = open_file(path, {.access = kAccessRead, .share = share});
  EXPECT_TRUE(file.ok()) << file.error().message;
  return file ? std::move(*file) : File();
}

TEST(FileOps, DeleteFileRefusesWhatWindowsRefuses) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\d\\plain.txt"), "x");
  write_host_file(machine.host("C:\\d\\ro.txt"), "x");
  make_read_only(machine.host("C:\\d\\ro.txt"));
  write_host_file(machine.host("C:\\d\\held.txt"), "x");
  fs::create_directories(machine.host("C:\\d\\sub"));
  // Sharing only reading means a delete request conflicts with this open handle.
  auto holder = hold("C:\\d\\held.txt", kShareRead);

  // A missing file gives file-not-found, while a missing folder on the way gives path-not-found.
  EXPECT_EQ(delete_file("C:\\d\\missing.txt").code(), win32::kFileNotFound);
  EXPECT_EQ(delete_file("C:\\nowhere\\x.txt").code(), win32::kPathNotFound);
  // delete_file refuses a folder with access denied, the same code as for a read-only file.
  EXPECT_EQ(delete_file("C:\\d\\sub").code(), win32::kAccessDenied);
  EXPECT_EQ(delete_file("C:\\d\\ro.txt").code(), win32::kAccessDenied);
  EXPECT_EQ(delete_file("C:\\d\\held.txt").code(), win32::kSharingViolation);
  EXPECT_TRUE(fs::exists(machine.host("C:\\d\\held.txt")));
  // Paths are case-insensitive: the upper-case spelling deletes the lower-case file.
  EXPECT_TRUE(delete_file("C:\\D\\PLAIN.TXT").ok());
  EXPECT_FALSE(fs::exists(machine.host("C:\\d\\plain.txt")));
  holder.close();
  // Once the handle is closed, the delete that was refused succeeds.
  EXPECT_TRUE(delete_file("C:\\d\\held.txt").ok());
}

TEST(FileOps, RemoveDirectoryNeedsAnEmptyFolderThatIsNotCurrent) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\full\\f.txt"), "x");
  fs::create_directories(machine.host("C:\\empty"));
  fs::create_directories(machine.host("C:\\here"));
  write_host_file(machine.host("C:\\file.txt"), "x");

  // remove_directory tells apart a non-empty folder, a file (the directory-name error) and a
  // missing path.
  EXPECT_EQ(remove_directory("C:\\full").code(), win32::kDirNotEmpty);
  EXPECT_EQ(remove_directory("C:\\file.txt").code(), win32::kDirectory);
  EXPECT_EQ(remove_directory("C:\\gone").code(), win32::kFileNotFound);
  EXPECT_TRUE(remove_directory("C:\\empty").ok());

  const fs::path before = fs::current_path();
  // The current folder is process-wide, so it is restored from before at the end of the test.
  ASSERT_TRUE(set_current_directory("C:\\here").ok());
  auto here = current_directory();
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(*here, "C:\\here");
  // The current folder counts as in use, so removing it is a sharing violation until the current
  // folder moves elsewhere.
  EXPECT_EQ(remove_directory("C:\\here").code(), win32::kSharingViolation);
  ASSERT_TRUE(set_current_directory("C:\\").ok());
  EXPECT_TRUE(remove_directory("C:\\here").ok());
  fs::current_path(before);
  // Setting a file or a missing path as current fails with the same codes that remove_directory
  // gives.
  EXPECT_EQ(set_current_directory("C:\\file.txt").code(), win32::kDirectory);
  EXPECT_EQ(set_current_directory("C:\\gone").code(), win32::kFileNotFound);
}

TEST(FileOps, RemovingALinkNeverTouchesItsTarget) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\keep\\data.txt"), "precious");
  // A directory link and a file link are made whose targets hold data that must survive removing
  // the links.
  fs::create_directory_symlink(machine.host("C:\\keep"), machine.host("C:\\link"));
  write_host_file(machine.host("C:\\keep2.txt"), "precious");
  fs::create_symlink(machine.host("C:\\keep2.txt"), machine.host("C:\\filelink.txt"));

  // delete_file refuses a directory link just as it refuses a folder, while remove_directory takes
  // away only the link.
  EXPECT_EQ(delete_file("C:\\link").code(), win32::kAccessDenied);
  EXPECT_TRUE(remove_directory("C:\\link").ok());
  EXPECT_TRUE(delete_file("C:\\filelink.txt").ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\keep\\data.txt")), "precious");
  EXPECT_EQ(read_host_file(machine.host("C:\\keep2.txt")), "precious");
}

TEST(FileOps, MoveFileExReplacesOnlyWhenAsked) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\a.txt"), "new");
  write_host_file(machine.host("C:\\b.txt"), "old");
  // Without replace_existing an existing target is a clash and stays unchanged.
  EXPECT_EQ(move_file("C:\\a.txt", "C:\\b.txt").code(), win32::kAlreadyExists);
  EXPECT_EQ(read_host_file(machine.host("C:\\b.txt")), "old");
  ASSERT_TRUE(move_file("C:\\a.txt", "C:\\b.txt", {.replace_existing = true}).ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\b.txt")), "new");
  EXPECT_FALSE(fs::exists(machine.host("C:\\a.txt")));

  // a.txt is gone after the move, so moving it again reports a missing source.
  EXPECT_EQ(move_file("C:\\a.txt", "C:\\c.txt").code(), win32::kFileNotFound);
  EXPECT_EQ(move_file("C:\\b.txt", "C:\\no\\c.txt").code(), win32::kPathNotFound);
  // A case-only rename is a rename, not a clash.
  ASSERT_TRUE(move_file("C:\\b.txt", "C:\\B.TXT").ok());
  // The host name changes case, checked by looking up the upper-case name directly under the
  // drive's host folder.
  EXPECT_TRUE(fs::exists(machine.root() / "drives/C/B.TXT"));
}

TEST(FileOps, MoveFileExRefusals) {
  // Two fixed volumes, C and D, let the test move across devices.
  ScratchMachine machine({{"volumes", nlohmann::json::array({{{"letter", "C"}, {"drive_type", "fixed"}},
                                                             {{"letter", "D"}, {"drive_type", "fixed"}}})}});
  write_host_file(machine.host("C:\\src.txt"), "s");
  write_host_file(machine.host("C:\\ro.txt"), "r");
  make_read_only(machine.host("C:\\ro.txt"));
  write_host_file(machine.host("C:\\dir\\inner.txt"), "i");
  write_host_file(machine.host("C:\\held.txt"), "h");

  // Even with replacing allowed, a read-only target and a folder target are refused with access
  // denied.
  EXPECT_EQ(move_file("C:\\src.txt", "C:\\ro.txt", {.replace_existing = true}).code(), win32::kAccessDenied);
  EXPECT_EQ(move_file("C:\\src.txt", "C:\\dir", {.replace_existing = true}).code(), win32::kAccessDenied);
  // A move across volumes fails unless copy_allowed is set, and a folder is refused even with it.
  EXPECT_EQ(move_file("C:\\src.txt", "D:\\src.txt").code(), win32::kNotSameDevice);
  EXPECT_EQ(move_file("C:\\dir", "D:\\dir", {.copy_allowed = true}).code(), win32::kNotSameDevice);
  {
    // Holding a file without delete sharing blocks moving it, replacing it, and moving a folder
    // that contains it.
    auto holder = hold("C:\\held.txt", kShareRead);
    EXPECT_EQ(move_file("C:\\held.txt", "C:\\moved.txt").code(), win32::kSharingViolation);
    EXPECT_EQ(move_file("C:\\src.txt", "C:\\held.txt", {.replace_existing = true}).code(),
              win32::kSharingViolation);
    auto inner = hold("C:\\dir\\inner.txt", kShareRead);
    EXPECT_EQ(move_file("C:\\dir", "C:\\dir2").code(), win32::kSharingViolation);
  }
  // The holders closed with the block; with copy_allowed the file is copied to D and the source
  // removed.
  ASSERT_TRUE(move_file("C:\\src.txt", "D:\\src.txt", {.copy_allowed = true}).ok());
  EXPECT_EQ(read_host_file(machine.host("D:\\src.txt")), "s");
  EXPECT_FALSE(fs::exists(machine.host("C:\\src.txt")));
  ASSERT_TRUE(move_file("C:\\dir", "C:\\dir2").ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\dir2\\inner.txt")), "i");
}

TEST(FileOps, CopyFileKeepsContentTimeAndReadOnly) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\src.txt"), "content");
  make_read_only(machine.host("C:\\src.txt"));
  // Setting the time five hours back means a copy stamped with the current time would fail the
  // check.
  const auto written = fs::last_write_time(machine.host("C:\\src.txt")) - std::chrono::hours(5);
  fs::last_write_time(machine.host("C:\\src.txt"), written);

  // With true as the third argument copy_file refuses an existing target, which the file-exists
  // result two lines down shows.
  ASSERT_TRUE(copy_file("C:\\src.txt", "C:\\dst.txt", true).ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\dst.txt")), "content");
  EXPECT_EQ(fs::last_write_time(machine.host("C:\\dst.txt")), written);
  // The read-only state travels with the copy.
  EXPECT_EQ(fs::status(machine.host("C:\\dst.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(copy_file("C:\\src.txt", "C:\\dst.txt", true).code(), win32::kFileExists);
  // The copy is read-only now, so CopyFile may not overwrite it.
  EXPECT_EQ(copy_file("C:\\src.txt", "C:\\dst.txt", false).code(), win32::kAccessDenied);
  EXPECT_EQ(copy_file("C:\\none.txt", "C:\\x.txt", false).code(), win32::kFileNotFound);
  EXPECT_EQ(copy_file("C:\\src.txt", "C:\\no\\x.txt", false).code(), win32::kPathNotFound);
  fs::create_directories(machine.host("C:\\dir"));
  // A folder as the source is refused with access denied.
  EXPECT_EQ(copy_file("C:\\dir", "C:\\x", false).code(), win32::kAccessDenied);
}

// Kill tests end a run before any one deletion; a hook that refuses a deletion leaves that item.
TEST(FileOps, EveryDeletionPassesTheFaultHook) {
  ScratchMachine machine;
  std::vector<std::string> asked;
  // Only deletions are recorded; any path ending in keep is refused with a sharing violation, and
  // returning 0 lets the deletion go ahead.
  file_faults::set_hook([&asked](file_faults::Operation op, std::string_view path) -> uint32_t {
    if (op != file_faults::Operation::Delete) return 0;
    asked.emplace_back(path);
    return path.ends_with("keep") ? win32::kSharingViolation : 0;
  });
  struct Case {
    const char* what;
    std::function<Status()> remove;
    const char* left;  // what stays
  };
  write_host_file(machine.host("C:\\t\\a"), "x");
  write_host_file(machine.host("C:\\t\\b\\keep"), "x");
  fs::create_directories(machine.host("C:\\keep"));
  write_host_file(machine.host("C:\\f\\keep"), "x");
  // Each entry pairs a removal routine with the path that must still exist after the refusal.
  const Case cases[] = {
      {"a tree", [] { return leftovers::remove_tree("C:\\t"); }, "C:\\t\\b\\keep"},
      {"an empty folder", [] { return remove_empty_directory("C:\\keep"); }, "C:\\keep"},
      {"a folder", [] { return remove_directory("C:\\keep"); }, "C:\\keep"},
      {"a file", [] { return remove_file("C:\\f\\keep"); }, "C:\\f\\keep"},
      {"a file deleted as Windows does", [] { return delete_file("C:\\f\\keep"); }, "C:\\f\\keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case so the check below sees only that case's requests.
    asked.clear();
    // Every routine passes the hook's code back unchanged and leaves the refused item in place.
    EXPECT_EQ(c.remove().code(), win32::kSharingViolation);
    EXPECT_TRUE(fs::exists(machine.host(c.left)));
    // A non-empty list proves the routine asked the hook.
    EXPECT_FALSE(asked.empty());
  }
  // An empty function removes the hook, so the deletions that follow run unhooked.
  file_faults::set_hook({});
  // The file listed before the refused one went: each item is asked for on its own.
  EXPECT_FALSE(fs::exists(machine.host("C:\\t\\a")));
  // With the hook gone, the file it kept can now be removed.
  EXPECT_TRUE(remove_file("C:\\f\\keep"));
}

// A copy of C:\New\cmd\git.exe into a folder: by CopyFile, or by the shell merging a folder.
struct CopyCase {
  const char* what;
  // The folder the copy writes git.exe into, where the test plants leftovers.
  const char* folder;
  std::function<Status()> copy;
};

// Copies of one file, with the ids of a writer that has ended and of one that runs.
class CopyLeftoverTest : public knt::test::ChildProcessTest {
 protected:
  // One child exits and is waited for, so its pid names a writer that has ended; the other sleeps,
  // so its pid names a writer that runs. Both pids become text for the temporary-file names.
  void SetUp() override {
    ChildProcessTest::SetUp();
    auto ended = start_child("exit 0");
    ASSERT_TRUE(ended.wait().ok());
    gone_ = std::to_string(ended.pid());
    running_.emplace(start_child("sleep"));
    runs_ = std::to_string(running_->pid());
    write_host_file(machine_.host("C:\\New\\cmd\\git.exe"), "new");
  }
  void TearDown() override {
    // Terminates the sleeping child with exit code 1 and waits for it, so no process outlives the
    // test.
    if (!running_) return;
    auto handle = process::ProcessHandle::open(running_->pid());
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(handle->terminate(1).ok());
    EXPECT_TRUE(running_->wait().ok());
  }
  // Three routes to the same copy: copy_file straight to a file, shell_operation copying the
  // New\cmd folder into B, and FolderCopy opened on D\cmd with git.exe in its name list. Each
  // writes into its own folder, so the cases share no leftovers.
  static std::vector<CopyCase> copies() {
    return {
        {"CopyFile", "C:\\A\\cmd",
         [] { return copy_file("C:\\New\\cmd\\git.exe", "C:\\A\\cmd\\git.exe", false); }},
        {"a folder merged by the shell", "C:\\B\\cmd", [] {
           return shell_operation(
               {.function = Function::Copy, .from = "C:\\New\\cmd", .to = "C:\\B", .flags = 0x214});
         }},
        {"a batch of copies into the folder", "C:\\D\\cmd", []() -> Status {
           auto into = FolderCopy::open("C:\\D\\cmd", {"git.exe"});
           if (!into) return into.error();
           return into->copy_file("C:\\New\\cmd\\git.exe", "git.exe", false);
         }},
    };
  }
  // Maps a name in the case's folder to its path on the host.
  fs::path host(const CopyCase& c, const std::string& name) {
    return machine_.host(std::string(c.folder) + "\\" + name);
  }

  std::string gone_;
  std::string runs_;
  std::optional<process::Child> running_;
};

// A copy writes its bytes to a temporary file beside the target, which then takes the target's
// name. A copy killed in between leaves that file: the next copy into the folder removes those
// whose writer no longer runs (also in the form that builds before the random part gave), and
// keeps those of a writer that runs and every other name.
TEST_F(CopyLeftoverTest, TheNextCopyIntoTheFolderRemovesThoseOfEndedWriters) {
  for (const CopyCase& c : copies()) {
    SCOPED_TRACE(c.what);
    // Names built from the ended child's pid, with the sixteen-hex-digit random part and without
    // it.
    const std::vector<std::string> removed = {".git.exe." + gone_ + "-0123456789abcdef.copy",
                                              ".git.exe." + gone_ + ".copy"};
    // Kept: the running child's file, a name without a pid, a random part that is not sixteen hex
    // digits, and a name without the leading dot.
    const std::vector<std::string> kept = {".git.exe." + runs_ + "-fedcba9876543210.copy",
                                           ".notes.copy", ".git.exe." + gone_ + "-x.copy",
                                           "git.exe." + gone_ + ".copy"};
    for (const auto& names : {removed, kept}) {
      for (const std::string& name : names) write_host_file(host(c, name), "left");
    }
    // The copy itself must succeed whatever leftovers are present.
    ASSERT_TRUE(c.copy().ok());
    EXPECT_EQ(read_host_file(host(c, "git.exe")), "new");
    for (const std::string& name : removed) EXPECT_FALSE(fs::exists(host(c, name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(host(c, name))) << name;
  }
}

// What a copy's sweep takes, by the entry's kind and name: only a regular file of the exact name
// a copy to that same target gives, whose writer has ended. A user's file, folder or link that
// merely looks alike stays with everything it holds, and so do a running writer's file and the
// temporary files of copies to other targets.
TEST_F(CopyLeftoverTest, ACopyTakesOnlyItsTargetsOwnTemporaryFilesOfEndedWriters) {
  const std::string random = "-0123456789abcdef";
  // The four kinds of entry planted, so a name that matches is checked against entries that are
  // not regular files.
  enum class Kind { File, Folder, LinkToFile, LinkToFolder };
  struct Entry {
    std::string name;
    Kind kind;
    bool removed;
  };
  // Every entry is planted in each case's folder; the only ones expected to go are the three
  // regular files that exactly match git.exe's pattern with the ended pid, one of them spelled in
  // upper case.
  const std::vector<Entry> entries = {
      {".git.exe." + gone_ + random + ".copy", Kind::File, true},
      {".git.exe." + gone_ + ".copy", Kind::File, true},
      {".GIT.EXE." + gone_ + "-fedcba9876543210.copy", Kind::File, true},
      // A running writer's, another target's, and the long form of a target whose name is short.
      {".git.exe." + runs_ + random + ".copy", Kind::File, false},
      {".git.exe." + runs_ + ".copy", Kind::File, false},
      {".other.exe." + gone_ + random + ".copy", Kind::File, false},
      {".git.exe.bak." + gone_ + ".copy", Kind::File, false},
      {".~." + gone_ + random + ".copy", Kind::File, false},
      // The user's entries of the report, and others of nearly the shape.
      {".notes.1.copy", Kind::File, false},
      {".report.2024.copy", Kind::File, false},
      {".a.05.copy", Kind::File, false},
      {".link.9.copy", Kind::LinkToFile, false},
      {".photos.7.copy", Kind::Folder, false},
      {".git.exe." + gone_ + "-1111111111111111.copy", Kind::Folder, false},
      {".git.exe." + gone_ + "-2222222222222222.copy", Kind::LinkToFile, false},
      {".git.exe." + gone_ + "-3333333333333333.copy", Kind::LinkToFolder, false},
      {".git.exe." + gone_ + "-ABCDEF0123456789.copy", Kind::File, false},
      {".git.exe." + gone_ + "-0123456789abcde.copy", Kind::File, false},
      {".git.exe." + gone_ + "-0123456789abcdef0.copy", Kind::File, false},
      {".git.exe." + gone_ + random + "-1.copy", Kind::File, false},
      {".git.exe." + gone_ + "-.copy", Kind::File, false},
      {".git.exe.0" + gone_ + ".copy", Kind::File, false},
      {".git.exe..copy", Kind::File, false},
      {".git.exe." + gone_ + ".copy.txt", Kind::File, false},
      {"git.exe." + gone_ + ".copy", Kind::File, false},
  };
  const fs::path user_file = machine_.host("C:\\Users\\User\\notes.txt");
  const fs::path user_folder = machine_.host("C:\\Users\\User\\Photos");
  write_host_file(user_file, "mine");
  write_host_file(user_folder / "1.jpg", "photo");
  for (const CopyCase& c : copies()) {
    SCOPED_TRACE(c.what);
    for (const Entry& e : entries) {
      const fs::path at = host(c, e.name);
      fs::create_directories(at.parent_path());
      if (e.kind == Kind::File) write_host_file(at, "mine");
      if (e.kind == Kind::Folder) write_host_file(at / "inside" / "kept.txt", "mine");
      // Links point at a user file and a user folder outside the copy folder, so a sweep that
      // followed them would damage user data.
      if (e.kind == Kind::LinkToFile) fs::create_symlink(user_file, at);
      if (e.kind == Kind::LinkToFolder) fs::create_directory_symlink(user_folder, at);
    }
    ASSERT_TRUE(c.copy().ok());
    EXPECT_EQ(read_host_file(host(c, "git.exe")), "new");
    for (const Entry& e : entries) {
      const fs::path at = host(c, e.name);
      // symlink_status checks each link for itself rather than its target, so a removed link and a
      // kept one are told apart by their own entry.
      EXPECT_EQ(fs::exists(fs::symlink_status(at)), !e.removed) << e.name;
      // A planted folder must still hold its content.
      if (e.kind == Kind::Folder) {
        EXPECT_EQ(read_host_file(at / "inside" / "kept.txt"), "mine") << e.name;
      }
    }
    EXPECT_EQ(read_host_file(user_file), "mine");
    EXPECT_EQ(read_host_file(user_folder / "1.jpg"), "photo");
  }
}

// A target whose own temporary name would pass the host's longest name gets the short form
// ".~.<pid>-<random>.copy"; a copy to it takes that form's leftovers too.
TEST_F(CopyLeftoverTest, ALongTargetsCopyTakesTheShortFormOfItsTemporaryName) {
  // A 244-character name: adding the dot, the name, the pid, the random part and the suffix would
  // pass the host's name limit, so the short form applies.
  const std::string name = std::string(240, 'l') + ".bin";
  write_host_file(machine_.host("C:\\New\\" + name), "new");
  // A short-form leftover of the ended writer sits in the target folder.
  const fs::path left = machine_.host("C:\\A\\.~." + gone_ + "-0123456789abcdef.copy");
  write_host_file(left, "left");
  ASSERT_TRUE(copy_file("C:\\New\\" + name, "C:\\A\\" + name, false).ok());
  EXPECT_EQ(read_host_file(machine_.host("C:\\A\\" + name)), "new");
  EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace platform::file_ops
