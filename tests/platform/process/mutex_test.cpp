/*
 * Checks NamedMutex against the Windows named-mutex rules: a create reports whether the name
 * already existed, and ownership goes only to a creator that asked for it. A handle that does not
 * own the mutex can neither release it nor take it while another holds it. The name lives while
 * some handle refers to it, and bad names are refused with a Windows error code. The last two
 * tests reach across processes through a test child in its "mutex" mode, which prints "created" or
 * "existed"; killing the child releases what it held.
 */
#include "platform/mutex.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/child_process.h"

namespace {

using knt::test::ChildProcessTest;
using std::chrono::milliseconds;

TEST_F(ChildProcessTest, ASecondHolderSeesTheNameExistAndOwnershipIsExclusive) {
  auto first = platform::NamedMutex::create("Global\\{A043B702}7", true);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_FALSE(first->already_existed());
  EXPECT_TRUE(first->owned()) << "the creator asked for ownership";

  auto second = platform::NamedMutex::create("Global\\{A043B702}7", true);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->already_existed());
  EXPECT_FALSE(second->owned()) << "ownership is not requested for an existing mutex";
  // The first handle still holds the lock, so a 10 ms wait times out, and releasing a lock this
  // handle never took is refused.
  EXPECT_EQ(second->lock(milliseconds(10)).code(), platform::win32::kWaitTimeout);
  EXPECT_EQ(second->unlock().code(), platform::win32::kNotOwner);

  ASSERT_TRUE(first->unlock().ok());
  EXPECT_TRUE(second->lock(milliseconds(1000)).ok());
  // The second handle owns it now, so the first cannot take it without waiting.
  EXPECT_FALSE(first->try_lock());

  EXPECT_FALSE(platform::NamedMutex::create("Global\\{A043B702}70").value().already_existed())
      << "another number is another name";
}

TEST_F(ChildProcessTest, TheNameIsGoneWhenTheLastHolderCloses) {
  {
    auto held = platform::NamedMutex::create("Local\\KntOnce");
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(platform::NamedMutex::open("Local\\KntOnce").ok());
  }
  // Leaving the block closed both handles, so the name is gone and a new create starts it afresh.
  EXPECT_EQ(platform::NamedMutex::open("Local\\KntOnce").code(), platform::win32::kFileNotFound);
  EXPECT_FALSE(platform::NamedMutex::create("Local\\KntOnce").value().already_existed());
  EXPECT_EQ(platform::NamedMutex::create("").code(), platform::win32::kInvalidName);
  // A backslash after the prefix is refused like an empty name.
  EXPECT_EQ(platform::NamedMutex::create("Global\\a\\b").code(), platform::win32::kInvalidName);
}

TEST_F(ChildProcessTest, AnotherProcessSeesTheMutexAndItsDeathReleasesIt) {
  const std::string name = "Global\\Corvanta Setup {1}";
  auto mine = platform::NamedMutex::create(name);
  ASSERT_TRUE(mine.ok());
  auto child = start_child("mutex \"" + name + "\"", {.std_out = platform::process::Stdio::Pipe});
  EXPECT_EQ(read_line(child), "existed");
  // The child holds the mutex, so this process times out until the child is killed.
  EXPECT_EQ(mine->lock(milliseconds(10)).code(), platform::win32::kWaitTimeout);

  auto handle = platform::process::ProcessHandle::open(child.pid());
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(handle->terminate(1).ok());
  ASSERT_EQ(child.wait().value_or(0), 1u);
  EXPECT_TRUE(mine->lock(milliseconds(5000)).ok()) << "an abandoned mutex can be taken";
}

TEST_F(ChildProcessTest, AMutexCreatedByAnotherProcessExistsForUs) {
  auto child = start_child("mutex KntFirst", {.std_out = platform::process::Stdio::Pipe});
  EXPECT_EQ(read_line(child), "created");
  auto mine = platform::NamedMutex::create("KntFirst");
  ASSERT_TRUE(mine.ok());
  EXPECT_TRUE(mine->already_existed());
  EXPECT_FALSE(mine->try_lock());
  auto handle = platform::process::ProcessHandle::open(child.pid());
  ASSERT_TRUE(handle.ok() && handle->terminate(0).ok());
  (void)child.wait();
}

}  // namespace
