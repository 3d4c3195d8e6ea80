// A shared folder another run removes between this run's making it and filling it is made again,
// a bounded number of times; a tree two runs remove at once is gone for both.
#include "common/shared_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::common {
namespace {

namespace fs = std::filesystem;
using Operation = platform::file_faults::Operation;

constexpr const char* kShared = "C:\\Shared\\staging";
constexpr const char* kInside = "C:\\Shared\\staging\\work";

class SharedFolderTest : public ::testing::Test {
 protected:
  ~SharedFolderTest() override { platform::file_faults::set_hook({}); }

  // Removes the shared folder right before each of the first `times` attempts to make the work
  // folder inside, as another run's removal of the empty folder would.
  void remove_before_filling(int times) {
    platform::file_faults::set_hook([this, times](Operation operation, std::string_view path) -> uint32_t {
      if (operation == Operation::CreateDirectory && path == kInside && removals_ < times) {
        ++removals_;
        fs::remove(machine_.host(kShared));
      }
      return 0;
    });
  }

  static platform::Status make_work() { return platform::file_writer::create_directory(kInside); }

  knt::test::ScratchMachine machine_;
  int removals_ = 0;
};

TEST_F(SharedFolderTest, AFolderRemovedBeforeItIsFilledIsMadeAgain) {
  remove_before_filling(kSharedFolderAttempts - 1);
  ASSERT_TRUE(fill_shared_folder(kShared, make_work));
  EXPECT_EQ(removals_, kSharedFolderAttempts - 1);
  EXPECT_TRUE(fs::is_directory(machine_.host(kInside)));
}

TEST_F(SharedFolderTest, TheRetryIsBounded) {
  remove_before_filling(kSharedFolderAttempts + 3);
  const platform::Status made = fill_shared_folder(kShared, make_work);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.code(), platform::win32::kPathNotFound);
  EXPECT_EQ(removals_, kSharedFolderAttempts);
}

// Another run removes the folder above the shared one right before each making of the shared
// folder, more often than one making of the chain tries: making it fails, and is tried again.
TEST_F(SharedFolderTest, AFolderWhoseMakingFailsAsItsParentWentIsMadeAgain) {
  const int times = platform::file_ops::kFolderChainAttempts + 1;
  platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
    if (operation == Operation::CreateDirectory && path == kShared && removals_ < times) {
      ++removals_;
      fs::remove(machine_.host("C:\\Shared"));
    }
    return 0;
  });
  ASSERT_TRUE(fill_shared_folder(kShared, make_work));
  EXPECT_EQ(removals_, times);
  EXPECT_TRUE(fs::is_directory(machine_.host(kInside)));
}

// A failure inside a folder that is still there is the answer at once.
TEST_F(SharedFolderTest, AnotherFailureIsTheAnswerAtOnce) {
  int fills = 0;
  const platform::Status made = fill_shared_folder(kShared, [&]() -> platform::Status {
    ++fills;
    return platform::Error{.code = platform::win32::kAccessDenied, .message = "refused"};
  });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.code(), platform::win32::kAccessDenied);
  EXPECT_EQ(fills, 1);
}

// The other run removes, right before this removal's first deletion, the whole tree or only the
// entry this one is about to delete: either way the tree is gone and the removal succeeded.
TEST_F(SharedFolderTest, ATreeRemovedByTwoRunsAtOnceIsGoneForBoth) {
  const fs::path tree = machine_.host("C:\\Shared\\old");
  for (const bool whole_tree : {true, false}) {
    SCOPED_TRACE(whole_tree ? "the whole tree" : "one entry");
    knt::test::write_host_file(tree / "a.txt", "a");
    knt::test::write_host_file(tree / "sub" / "b.txt", "b");
    platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
      if (operation != Operation::Delete) return 0;
      platform::file_faults::set_hook({});
      if (whole_tree) {
        EXPECT_TRUE(remove_shared_tree("C:\\Shared\\old"));  // the other run, to its end
      } else {
        fs::remove(machine_.host(std::string(path)));
      }
      return 0;
    });
    EXPECT_TRUE(remove_shared_tree("C:\\Shared\\old"));
    EXPECT_FALSE(fs::exists(tree));
  }
  EXPECT_TRUE(remove_shared_tree("C:\\Shared\\old")) << "nothing there is gone too";
}

}  // namespace
}  // namespace lumivane_lib::common
