// create_directories makes a folder's chain one folder at a time, from the deepest that stands;
// a folder of the chain that another run removes (as empty) before the next one down is made
// makes the whole chain again, a bounded number of times.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace platform::file_ops {
namespace {

namespace fs = std::filesystem;
using Operation = file_faults::Operation;

class FolderChainTest : public ::testing::Test {
 protected:
  ~FolderChainTest() override { file_faults::set_hook({}); }

  // Right before each of the first `times` makings of `folder`, another run removes `removed`
  // (a folder of the chain above it) as empty.
  void remove_before_making(const std::string& folder, const std::string& removed, int times) {
    file_faults::set_hook([=, this](Operation operation, std::string_view path) -> uint32_t {
      if (operation == Operation::CreateDirectory && path == folder && removals_ < times) {
        ++removals_;
        fs::remove(machine_.host(removed));
      }
      return 0;
    });
  }

  knt::test::ScratchMachine machine_;
  int removals_ = 0;
};

TEST_F(FolderChainTest, AFolderOfTheChainRemovedBeforeTheNextIsMadeMakesTheChainAgain) {
  remove_before_making("C:\\a\\b\\c", "C:\\a\\b", kFolderChainAttempts - 1);
  ASSERT_TRUE(create_directories("C:\\a\\b\\c"));
  EXPECT_EQ(removals_, kFolderChainAttempts - 1);
  EXPECT_TRUE(fs::is_directory(machine_.host("C:\\a\\b\\c")));
}

TEST_F(FolderChainTest, TheChainIsMadeABoundedNumberOfTimes) {
  remove_before_making("C:\\a\\b\\c", "C:\\a\\b", kFolderChainAttempts + 3);
  const Status made = create_directories("C:\\a\\b\\c");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.code(), win32::kPathNotFound);
  EXPECT_EQ(removals_, kFolderChainAttempts);
}

// Only the folders that are missing are made, top down, each passing the fault hook; a file in
// the way, at the end or above, is 3; a folder that stands is success without a step.
TEST_F(FolderChainTest, OnlyMissingFoldersAreMadeAndAFileInTheWayIsRefused) {
  fs::create_directories(machine_.host("C:\\a"));
  std::vector<std::string> made;
  file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
    if (operation == Operation::CreateDirectory) made.emplace_back(path);
    return 0;
  });
  ASSERT_TRUE(create_directories("C:\\A\\b\\c\\"));
  EXPECT_EQ(made, (std::vector<std::string>{"C:\\A\\b", "C:\\A\\b\\c"}));
  EXPECT_TRUE(fs::is_directory(machine_.host("C:\\a\\b\\c")));
  made.clear();
  EXPECT_TRUE(create_directories("C:\\a\\B\\c"));
  EXPECT_EQ(made, std::vector<std::string>{});

  knt::test::write_host_file(machine_.host("C:\\a\\file"), "x");
  EXPECT_EQ(create_directories("C:\\a\\file").code(), win32::kPathNotFound);
  EXPECT_EQ(create_directories("C:\\a\\file\\below\\more").code(), win32::kPathNotFound);
  EXPECT_EQ(made, std::vector<std::string>{});
}

// A refusal the fault hook chooses is the answer at once.
TEST_F(FolderChainTest, AFaultOfOneFolderIsTheAnswer) {
  int tries = 0;
  file_faults::set_hook([&](Operation operation, std::string_view) -> uint32_t {
    if (operation != Operation::CreateDirectory) return 0;
    ++tries;
    return win32::kAccessDenied;
  });
  EXPECT_EQ(create_directories("C:\\x\\y").code(), win32::kAccessDenied);
  EXPECT_EQ(tries, 1);
  EXPECT_FALSE(fs::exists(machine_.host("C:\\x")));
}

}  // namespace
}  // namespace platform::file_ops
