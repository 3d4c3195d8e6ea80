/*
 * Exercises platform::windows: creating windows, finding them by class or title, foreground order,
 * show and topmost state, and per-window message queues. Windows of other processes come from
 * children started through ChildProcessTest, which print a "ready" line once their window exists.
 * Posted messages queue until take_messages drains them. A sent message also makes its sender wait
 * until the owner takes it or the limit passes. Destroyed windows, and windows whose process has
 * ended, no longer answer to any call or search.
 */
#include "platform/windows.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/process_id.h"
#include "support/child_process.h"

namespace {

using knt::test::ChildProcessTest;
namespace windows = platform::windows;

// An absent class or title matches any window, and both compare without regard to case. A search
// that runs but finds nothing is ok, with an empty optional.
TEST_F(ChildProcessTest, WindowsAreFoundByClassAndTitleWithoutCase) {
  auto dialog = windows::create_window("CDlgInstall", "Corvanta Setup");
  auto tray = windows::create_window("Shell_TrayWnd", "");
  ASSERT_TRUE(dialog.ok() && tray.ok()) << dialog.code() << " " << tray.code();

  auto found = windows::find_window("cdlginstall", std::nullopt);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->hwnd, *dialog);
  EXPECT_EQ((*found)->pid, platform::current_process_id());
  EXPECT_EQ(windows::find_window(std::nullopt, "CORVANTA SETUP").value()->hwnd, *dialog);
  EXPECT_FALSE(windows::find_window("CDlgInstall", "Other").value().has_value());

  ASSERT_TRUE(windows::set_foreground(*dialog).ok());
  EXPECT_EQ(windows::foreground().value_or(0), *dialog);
  ASSERT_TRUE(windows::set_foreground(*tray).ok());
  // The window last brought to the foreground comes first in the enumeration.
  EXPECT_EQ(windows::enumerate().value().front().hwnd, *tray);

  ASSERT_TRUE(windows::show_window(*dialog, windows::kSwHide).ok());
  ASSERT_TRUE(windows::set_topmost(*dialog, true).ok());
  auto info = windows::window_info(*dialog);
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->visible);
  EXPECT_TRUE(info->topmost);

  // After destruction, every call on the handle fails with kInvalidWindowHandle, a second destroy
  // included.
  ASSERT_TRUE(windows::destroy_window(*dialog).ok());
  EXPECT_EQ(windows::destroy_window(*dialog).code(), platform::win32::kInvalidWindowHandle);
  EXPECT_EQ(windows::window_info(*dialog).code(), platform::win32::kInvalidWindowHandle);
  EXPECT_EQ(windows::set_title(*dialog, "x").code(), platform::win32::kInvalidWindowHandle);
}

// Messages come back in posting order, and the signed lparam of -1 is kept as -1. take_messages
// empties the queue, so the next call returns nothing. 9999999 names no window here.
TEST_F(ChildProcessTest, PostedMessagesQueueForTheOwner) {
  auto hwnd = windows::create_window("KntQueue", "q");
  ASSERT_TRUE(hwnd.ok());
  ASSERT_TRUE(windows::post_message(*hwnd, 0x0400, 7, -1).ok());
  ASSERT_TRUE(windows::post_message(*hwnd, 0x0401, 8, 2).ok());
  auto messages = windows::take_messages(*hwnd);
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[0].message, 0x0400u);
  EXPECT_EQ((*messages)[0].wparam, 7u);
  EXPECT_EQ((*messages)[0].lparam, -1);
  EXPECT_EQ((*messages)[1].message, 0x0401u);
  EXPECT_TRUE(windows::take_messages(*hwnd).value().empty());
  EXPECT_EQ(windows::post_message(9999999, 0x0400).code(), platform::win32::kInvalidWindowHandle);
}

// The five-minute limit means that only the take can end the sender's wait. The loop polls up to
// 3000 times, 10 ms apart. While nothing has been taken, the sender must still be blocked.
TEST_F(ChildProcessTest, ASentMessageWaitsUntilTheOwnerHasTakenIt) {
  auto hwnd = windows::create_window("KntListener", "l");
  ASSERT_TRUE(hwnd.ok());
  std::atomic<bool> returned{false};
  platform::Status sent;
  std::thread sender([&] {
    sent = windows::send_message(*hwnd, 3014, 0, 0, std::chrono::minutes(5));
    returned = true;
  });
  std::vector<windows::Message> taken;
  for (int i = 0; i < 3000 && taken.empty(); ++i) {
    taken = windows::take_messages(*hwnd).value_or(std::vector<windows::Message>{});
    if (taken.empty()) {
      EXPECT_FALSE(returned) << "the sender returned before its message was taken";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  sender.join();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].message, 3014u);
  EXPECT_TRUE(taken[0].sent);
  EXPECT_TRUE(sent.ok()) << sent.code();

  ASSERT_TRUE(windows::post_message(*hwnd, 0x0400).ok());
  EXPECT_FALSE(windows::take_messages(*hwnd).value().at(0).sent) << "a posted message";
}

// With no taker, send_message fails with kTimeout after 30 ms. Its message still stays in the
// queue, marked as sent.
TEST_F(ChildProcessTest, ASentMessageNobodyTakesEndsAtItsLimitAndStaysQueued) {
  auto hwnd = windows::create_window("KntListener", "l");
  ASSERT_TRUE(hwnd.ok());
  const auto sent = windows::send_message(*hwnd, 3014, 1, 2, std::chrono::milliseconds(30));
  EXPECT_EQ(sent.code(), platform::win32::kTimeout);
  auto taken = windows::take_messages(*hwnd);
  ASSERT_TRUE(taken.ok());
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_TRUE((*taken)[0].sent);
  EXPECT_EQ(windows::send_message(9999999, 3014).code(), platform::win32::kInvalidWindowHandle);
}

// SetForegroundWindow on another program's window tells that program (WM_ACTIVATE), so that it
// brings the window to the front of its desktop too; on a window of the caller's own it does not
// (the caller raises it itself).
TEST_F(ChildProcessTest, ForegroundOnAnotherProgramsWindowTellsItsOwner) {
  // Reading the "ready" line first ensures the child's window exists before it is searched for.
  auto child = start_child("window KntActivated 0", {.std_out = platform::process::Stdio::Pipe});
  ASSERT_TRUE(read_line(child).starts_with("ready"));
  auto theirs = windows::find_window("KntActivated", std::nullopt);
  ASSERT_TRUE(theirs.ok() && theirs->has_value());
  auto ours = windows::create_window("KntOwn", "own");
  ASSERT_TRUE(ours.ok());

  // The foreground and the messages the child was sent are taken before the child is closed. After
  // that its window would no longer be found.
  ASSERT_TRUE(windows::set_foreground((*theirs)->hwnd).ok());
  const auto foreground = windows::foreground().value_or(0);
  const auto told = windows::take_messages((*theirs)->hwnd).value_or({});
  // The child waits until it is asked to close: asked before anything is asserted.
  EXPECT_EQ(windows::close_windows_of(child.pid()).value_or(0), 1u);
  EXPECT_EQ(foreground, (*theirs)->hwnd);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].message, windows::kWmActivate);
  EXPECT_EQ(told[0].wparam, windows::kWaActive);

  // Raising one of the caller's own windows queues no WM_ACTIVATE for it.
  ASSERT_TRUE(windows::set_foreground(*ours).ok());
  EXPECT_EQ(windows::foreground().value_or(0), *ours);
  EXPECT_TRUE(windows::take_messages(*ours).value().empty());
  EXPECT_EQ(child.wait().value_or(1), 0u);
}

// Closing the child's only window ends the child with its own exit code, 301. Its window is then
// not found, even though the search uses the lowercase class name.
TEST_F(ChildProcessTest, ClosingAProcessWindowsEndsItAndItsRowsAreIgnoredAfterwards) {
  auto child = start_child("window KntChildWindow 301",
                           {.std_out = platform::process::Stdio::Pipe});
  ASSERT_TRUE(read_line(child).starts_with("ready"));
  auto found = windows::find_window("kntchildwindow", std::nullopt);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->pid, child.pid());
  EXPECT_EQ(windows::close_windows_of(child.pid()).value_or(0), 1u);
  EXPECT_EQ(child.wait().value_or(0), 301u) << "the program ended by itself, with its own code";
  EXPECT_FALSE(windows::find_window("KntChildWindow", std::nullopt).value().has_value());
}

// The child's window is never closed, only its process ends, with exit code 9. Its window still
// disappears from find_window and windows_of.
TEST_F(ChildProcessTest, ARowOfAKilledProcessIsIgnored) {
  auto child = start_child("window KntKilled 5", {.std_out = platform::process::Stdio::Pipe});
  ASSERT_TRUE(read_line(child).starts_with("ready"));
  ASSERT_TRUE(windows::find_window("KntKilled", std::nullopt).value().has_value());
  auto handle = platform::process::ProcessHandle::open(child.pid());
  ASSERT_TRUE(handle.ok() && handle->terminate(9).ok());
  EXPECT_EQ(child.wait().value_or(0), 9u);
  EXPECT_FALSE(windows::find_window("KntKilled", std::nullopt).value().has_value());
  EXPECT_TRUE(windows::windows_of(child.pid()).value().empty());
}

}  // namespace
