// Copies of many files into one folder: the folder is listed once for all of them, not once for
// each, and its names are still matched as the machine matches them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace platform::file_ops {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;
using knt::test::ScratchMachine;
namespace fs = std::filesystem;

// Enough files that a listing per file shows against the few listings of a whole batch.
constexpr int kFiles = 120;
// The listings a batch may make however many files it copies: the source, the target (once to
// sweep it, once to list its names) and the lookups of the paths' folders.
constexpr uint64_t kListingsPerBatch = 8;

std::string file_name(int i) { return fmt::format("file{:03}.txt", i); }

// A copy or move of a folder's files into a folder: where they land, and the step.
struct BatchCase {
  const char* what;
  const char* landed;
  std::function<Status()> copy;
};

Status copy_each(const std::string& from, const std::string& to) {
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) names.push_back(file_name(i));
  auto into = FolderCopy::open(to, names);
  if (!into) return into.error();
  for (const std::string& name : names) {
    if (auto copied = into->copy_file(from + "\\" + name, name, true); !copied) return copied;
  }
  return {};
}

std::vector<BatchCase> batches() {
  constexpr uint32_t kQuiet = kFofSilent | kFofNoConfirmation | kFofNoConfirmMkdir | kFofNoErrorUi;
  const auto shell = [](Function function, const char* from, const char* to) {
    return [=] { return shell_operation({.function = function, .from = from, .to = to, .flags = kQuiet}); };
  };
  return {
      {"the shell copying a folder to a new name", "C:\\New", shell(Function::Copy, "C:\\Src", "C:\\New")},
      {"the shell merging a folder into one that exists", "C:\\Into\\Src",
       shell(Function::Copy, "C:\\Src", "C:\\Into")},
      {"the shell copying a folder's files by a wildcard", "C:\\Loose",
       shell(Function::Copy, "C:\\Src\\*", "C:\\Loose")},
      {"the shell moving a folder into one that holds its name", "C:\\Merged\\Src",
       shell(Function::Move, "C:\\Moving\\Src", "C:\\Merged")},
      {"the shell moving a folder's files by a wildcard", "C:\\Gathered",
       shell(Function::Move, "C:\\Scattered\\*", "C:\\Gathered")},
      {"CopyFile of each file through one batch", "C:\\Batch",
       [] { return copy_each("C:\\Src", "C:\\Batch"); }},
  };
}

TEST(FolderCopy, ACopyOfManyFilesListsTheirFolderOnce) {
  ScratchMachine machine;
  for (const char* source : {"C:\\Src\\", "C:\\Moving\\Src\\", "C:\\Scattered\\"}) {
    for (int i = 0; i < kFiles; ++i) write_host_file(machine.host(source + file_name(i)), file_name(i));
  }
  for (const char* existing : {"C:\\Into\\Src\\before.txt", "C:\\Merged\\Src\\before.txt"}) {
    write_host_file(machine.host(existing), "before");
  }
  for (const char* folder : {"C:\\Loose", "C:\\Gathered", "C:\\Batch"}) {
    fs::create_directories(machine.host(folder));
  }
  for (const BatchCase& c : batches()) {
    SCOPED_TRACE(c.what);
    const uint64_t before = file_faults::folder_listings();
    ASSERT_TRUE(c.copy().ok());
    EXPECT_LE(file_faults::folder_listings() - before, kListingsPerBatch);
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(read_host_file(machine.host(std::string(c.landed) + "\\" + file_name(i))), file_name(i));
    }
  }
}

// The names of a host folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A name the folder holds in another case is replaced under its own spelling, whether it stood
// there when the batch listed the folder or another run made it (or made it again in another
// case) afterwards: the folder never ends with two spellings of one name.
TEST(FolderCopy, ANameIsMatchedWithoutCaseAlsoWhenAnotherRunMadeItSinceTheListing) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\Src\\payload.bin"), "new");
  write_host_file(machine.host("C:\\Out\\Setup.EXE"), "old");
  auto into = FolderCopy::open("C:\\Out", {"setup.exe", "tool.dll", "late.txt"});
  ASSERT_TRUE(into.ok()) << into.error().message;
  const fs::path out = machine.host("C:\\Out");

  ASSERT_TRUE(into->copy_file("C:\\Src\\payload.bin", "SETUP.exe", false).ok());
  write_host_file(out / "Tool.DLL", "another run's");
  ASSERT_TRUE(into->copy_file("C:\\Src\\payload.bin", "tool.dll", false).ok());
  ASSERT_TRUE(into->copy_file("C:\\Src\\payload.bin", "late.txt", false).ok());
  fs::remove(out / "late.txt");
  write_host_file(out / "LATE.TXT", "made again");
  EXPECT_EQ(into->copy_file("C:\\Src\\payload.bin", "late.txt", true).code(), win32::kFileExists);
  ASSERT_TRUE(into->copy_file("C:\\Src\\payload.bin", "late.txt", false).ok());

  EXPECT_EQ(names_in(out), (std::vector<std::string>{"LATE.TXT", "Setup.EXE", "Tool.DLL"}));
  for (const char* name : {"LATE.TXT", "Setup.EXE", "Tool.DLL"}) EXPECT_EQ(read_host_file(out / name), "new") << name;
}

// A folder made through the batch is one name of the listing: a file of that name (any case) is
// refused as CopyFile refuses a folder, and a folder another run made since is taken as it is.
TEST(FolderCopy, AFolderMadeThroughTheBatchIsANameOfItsFolder) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\Src\\a.txt"), "a");
  fs::create_directories(machine.host("C:\\Out"));
  auto into = FolderCopy::open("C:\\Out", {"a.txt"});
  ASSERT_TRUE(into.ok());
  auto made = into->make_folder("Sub");
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(*made, "C:\\Out\\Sub");
  EXPECT_EQ(into->copy_file("C:\\Src\\a.txt", "SUB", false).code(), win32::kAccessDenied);
  fs::create_directories(machine.host("C:\\Out\\Other"));
  auto other = into->make_folder("other");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, "C:\\Out\\Other");
  ASSERT_TRUE(into->copy_file("C:\\Src\\a.txt", "a.txt", false).ok());
  EXPECT_EQ(into->make_folder("A.TXT").code(), win32::kAlreadyExists);
  EXPECT_EQ(into->copy_file("C:\\Src\\a.txt", "x\\y.txt", false).code(), win32::kInvalidName);
  EXPECT_EQ(FolderCopy::open("C:\\Nowhere", {}).code(), win32::kPathNotFound);
  EXPECT_EQ(names_in(machine.host("C:\\Out")), (std::vector<std::string>{"Other", "Sub", "a.txt"}));
}

}  // namespace
}  // namespace platform::file_ops
