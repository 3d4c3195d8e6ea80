#include "platform/leftovers.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "support/child_process.h"
#include "support/scratch_machine.h"

namespace {

namespace fs = std::filesystem;
namespace leftovers = platform::leftovers;
using std::chrono::hours;

class LeftoversTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, bool folder = false) {
    const fs::path host = machine_.host("C:\\Work\\" + name);
    fs::create_directories(host.parent_path());
    if (folder) {
      fs::create_directories(host / "inner");
      std::ofstream(host / "inner" / "data.bin") << "copy";
    } else {
      std::ofstream(host) << "left";
    }
    return host;
  }
  static void age(const fs::path& host, std::chrono::hours by) {
    fs::last_write_time(host, fs::file_time_type::clock::now() - by);
  }

  knt::test::ScratchMachine machine_;
  const std::string own_ = std::to_string(platform::current_process_id());
};

// The pattern of a writer that makes folders "<prefix><pid>-<number>".
const leftovers::Pattern kJobFolders{
    .prefix = ".job-", .kind = leftovers::Kind::Folder, .fields = {leftovers::Field::Number}};

TEST_F(LeftoversTest, OnlyEntriesOfProcessesThatNoLongerRunGo) {
  // Process 1 runs on the host, but it is no process of this machine: its entries are left over.
  const fs::path host_process = put(".job-1-7", true);
  const fs::path own = put(".job-" + own_ + "-8", true);
  // This process's id on an entry written long before this process started, but changed (named)
  // since: a folder set aside under its owner's name keeps its old write time, and stays.
  const fs::path renamed = put(".job-" + own_ + "-9", true);
  age(renamed, hours(24 * 400));
  const fs::path other_name = put(".jobless-1-1", true);
  const fs::path no_number = put(".job-x-1", true);

  const auto removed = leftovers::sweep("C:\\Work", kJobFolders);
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_FALSE(fs::exists(host_process));
  for (const fs::path& kept : {own, renamed, other_name, no_number}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
}

TEST_F(LeftoversTest, AMissingFolderHoldsNothing) {
  EXPECT_TRUE(leftovers::sweep("C:\\Nowhere", kJobFolders).empty());
}

TEST_F(LeftoversTest, NamedOwnerReadsTheNumberAfterThePrefix) {
  EXPECT_EQ(leftovers::named_owner("install-42-17", "install-"), 42u);
  EXPECT_EQ(leftovers::named_owner("install-42", "install-"), 42u);
  EXPECT_EQ(leftovers::named_owner("install-42x", "install-"), std::nullopt);
  EXPECT_EQ(leftovers::named_owner("install--1", "install-"), std::nullopt);
  EXPECT_EQ(leftovers::named_owner("other-42", "install-"), std::nullopt);
}

TEST_F(LeftoversTest, ThisProcessRunsAndAHostProcessIsNotTheMachines) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(leftovers::owner_runs(platform::current_process_id(), now));
  EXPECT_FALSE(leftovers::owner_runs(platform::current_process_id(), now - hours(24 * 400)));
  EXPECT_FALSE(leftovers::owner_runs(1, now));
}

TEST_F(LeftoversTest, LockedFilesStayAndUnlockedOldOnesGo) {
  const leftovers::Pattern pattern{.prefix = ".", .suffix = ".tmp", .owner = leftovers::Owner::FileLock};
  const fs::path held = put(".held.tmp");
  age(held, hours(1));
  const int fd = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(leftovers::hold_lock(fd));
  const fs::path young = put(".young.tmp");  // its maker may not have locked it yet
  const fs::path dropped = put(".dropped.tmp");
  age(dropped, hours(1));

  const auto removed = leftovers::sweep("C:\\Work", pattern);
  ::close(fd);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed.front(), "C:\\Work\\.dropped.tmp");
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(dropped));
}

// The writer's temporary names are files it locks: a folder or a link of such a name is
// someone else's, however old and whoever holds it, and stays with all it holds.
TEST_F(LeftoversTest, ALockOwnerRemovesFilesOnlyNeverAFolderOrALinkOfTheName) {
  const leftovers::Pattern pattern{
      .prefix = ".", .suffix = ".tmp", .owner = leftovers::Owner::FileLock};
  const fs::path file = put(".file.tmp");
  const fs::path folder = put(".folder.tmp", true);
  const fs::path target = put("target.txt");
  const fs::path link = machine_.host("C:\\Work\\.link.tmp");
  fs::create_symlink(target, link);
  for (const fs::path& entry : {file, folder, folder / "inner", target}) age(entry, hours(1));

  const auto removed = leftovers::sweep("C:\\Work", pattern);
  EXPECT_EQ(removed, std::vector<std::string>{"C:\\Work\\.file.tmp"});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(folder / "inner" / "data.bin"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target));
}

// A sweep takes only what its own kind of writer makes: an entry of the pattern's kind whose name
// has the writer's exact shape, of an owner that no longer runs (process 1 is the host's, no
// process of this machine). Links are never taken, whatever their name or what they name, and a
// folder taken goes without what its links name.
TEST_F(LeftoversTest, ASweepTakesOnlyItsWritersKindAndExactNames) {
  using leftovers::Field;
  enum class Kind { File, Folder, LinkToFile, LinkToFolder };
  struct Entry {
    std::string name;
    Kind kind;
    bool removed;
  };
  struct Case {
    const char* what;
    leftovers::Pattern pattern;
    std::vector<Entry> entries;
  };
  const std::string random = "0123456789abcdef";
  const Case cases[] = {
      {"a file writer's names",
       {.prefix = ".m-", .suffix = ".tmp", .fields = {Field::Number, Field::Number}},
       {{".m-1-5-6.tmp", Kind::File, true},
        {".m-" + own_ + "-5-6.tmp", Kind::File, false},
        {".m-1-7-8.tmp", Kind::Folder, false},
        {".m-1-9-9.tmp", Kind::LinkToFile, false},
        {".m-1-9-8.tmp", Kind::LinkToFolder, false},
        {".m-1-5.tmp", Kind::File, false},
        {".m-1-5-6-7.tmp", Kind::File, false},
        {".m-1-5-x.tmp", Kind::File, false},
        {".m-1-5-.tmp", Kind::File, false},
        {".m-01-5-6.tmp", Kind::File, false},
        {".m-1-5-6.tmp.txt", Kind::File, false}}},
      {"a folder writer's names",
       {.prefix = ".job-", .kind = leftovers::Kind::Folder, .fields = {Field::Number}},
       {{".job-1-1", Kind::Folder, true},
        {".job-" + own_ + "-1", Kind::Folder, false},
        {".job-1-2", Kind::File, false},
        {".job-1-3", Kind::LinkToFolder, false},
        {".job-1-4", Kind::LinkToFile, false},
        {".job-1-4-5", Kind::Folder, false},
        {".job-1", Kind::Folder, false},
        {".job-1-", Kind::Folder, false}}},
      {"random parts",
       {.prefix = ".r-", .suffix = ".copy", .fields = {Field::Random}},
       {{".r-1-" + random + ".copy", Kind::File, true},
        {".r-1-ABCDEF0123456789.copy", Kind::File, false},
        {".r-1-0123456789abcde.copy", Kind::File, false},
        {".r-1-0123456789abcdef0.copy", Kind::File, false},
        {".r-1-0123456789abcdeg.copy", Kind::File, false},
        {".r-1.copy", Kind::File, false}}},
  };
  const fs::path user_file = machine_.host("C:\\Users\\User\\notes.txt");
  const fs::path user_folder = machine_.host("C:\\Users\\User\\Photos");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(machine_.host("C:\\Work"));
    fs::create_directories(user_folder);
    std::ofstream(user_file) << "mine";
    std::ofstream(user_folder / "1.jpg") << "photo";
    fs::create_directories(machine_.host("C:\\Work"));
    for (const Entry& e : c.entries) {
      if (e.kind == Kind::File || e.kind == Kind::Folder) put(e.name, e.kind == Kind::Folder);
      const fs::path at = machine_.host("C:\\Work\\" + e.name);
      if (e.kind == Kind::LinkToFile) fs::create_symlink(user_file, at);
      if (e.kind == Kind::LinkToFolder) fs::create_directory_symlink(user_folder, at);
    }
    // A folder taken holds a link to the user's folder: the link goes, never what it names.
    const fs::path taken_folder = machine_.host("C:\\Work\\.job-1-1");
    if (fs::is_directory(taken_folder)) fs::create_directory_symlink(user_folder, taken_folder / "inner" / "photos");

    std::vector<std::string> expected;
    for (const Entry& e : c.entries) {
      if (e.removed) expected.push_back("C:\\Work\\" + e.name);
    }
    EXPECT_EQ(leftovers::sweep("C:\\Work", c.pattern), expected);
    for (const Entry& e : c.entries) {
      EXPECT_EQ(fs::exists(fs::symlink_status(machine_.host("C:\\Work\\" + e.name))), !e.removed)
          << e.name;
    }
    EXPECT_EQ(fs::file_size(user_file), 4u);
    EXPECT_TRUE(fs::exists(user_folder / "1.jpg"));
  }
}

class LeftoverOwnerTest : public knt::test::ChildProcessTest {};

// A running process that set a folder aside under its own id keeps it through a sweep, although
// the folder was last written long before that process started; once the process is gone, the
// next sweep removes it.
TEST_F(LeftoverOwnerTest, AFolderARunningOwnerRenamedStaysUntilTheOwnerEnds) {
  const fs::path old = machine_.host("C:\\Work\\Skill");
  fs::create_directories(old);
  std::ofstream(old / "SKILL.md") << "# the user's earlier copy\n";
  fs::last_write_time(old, fs::file_time_type::clock::now() - hours(24));

  auto owner = start_child("rename C:\\Work\\Skill .job-",
                           {.std_out = platform::process::Stdio::Pipe});
  const std::string aside = read_line(owner);
  ASSERT_EQ(aside, "C:\\Work\\.job-" + std::to_string(owner.pid()) + "-1");
  const fs::path aside_host = machine_.host(aside);
  ASSERT_TRUE(fs::exists(aside_host / "SKILL.md"));

  EXPECT_TRUE(leftovers::sweep("C:\\Work", kJobFolders).empty());
  EXPECT_TRUE(fs::exists(aside_host / "SKILL.md")) << "the running owner's folder stays";

  auto handle = platform::process::ProcessHandle::open(owner.pid());
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(handle->terminate(1).ok());
  ASSERT_TRUE(owner.wait().ok());
  EXPECT_EQ(leftovers::sweep("C:\\Work", kJobFolders), std::vector<std::string>{aside});
  EXPECT_FALSE(fs::exists(aside_host));
}

}  // namespace
