// Top-level windows of the machine's programs: a table in machine.db (class, title, owning
// process) that stand-ins and our window kit fill in. FindWindow, EnumWindows, PostMessage and
// the foreground window work on it; a row whose process has ended is ignored. A close message
// posted to a window also asks its process to close, by a signal of its own that never merges
// with the system's SIGTERM (ProcessHandle::CloseAsk::WindowMessage).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace platform::windows {

using Hwnd = uint64_t;  // 0 is no window

inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmActivate = 0x0006;
inline constexpr uint64_t kWaActive = 1;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmSysCommand = 0x0112;
inline constexpr uint64_t kScClose = 0xF060;

// ShowWindow commands.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShow = 5;
inline constexpr int kSwRestore = 9;

struct WindowInfo {
  Hwnd hwnd = 0;
  std::string class_name;
  std::string title;
  process::Pid pid = 0;
  bool visible = true;
  bool topmost = false;
};

struct Message {
  uint32_t message = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
  bool sent = false;  // SendMessageW: the sender waits until the owner has taken it
};

// CreateWindowExW for a top-level window owned by this process.
Result<Hwnd> create_window(std::string_view class_name, std::string_view title,
                           bool visible = true);
// DestroyWindow (the window's messages go with it). 1400 for an unknown window.
Status destroy_window(Hwnd hwnd);
Status set_title(Hwnd hwnd, std::string_view title);

// EnumWindows: the windows of running processes, the foreground one first, then newest first.
Result<std::vector<WindowInfo>> enumerate();
// FindWindowW: the first window (in enumerate's order) whose class and title match without case;
// an absent class or title matches any. nullopt when none matches.
Result<std::optional<WindowInfo>> find_window(std::optional<std::string_view> class_name,
                                              std::optional<std::string_view> title);
// A window of a running process; 1400 otherwise.
Result<WindowInfo> window_info(Hwnd hwnd);
// The windows of one process.
Result<std::vector<WindowInfo>> windows_of(process::Pid pid);

// Whether a message asks its window to close: WM_CLOSE, WM_QUIT, WM_DESTROY, or WM_SYSCOMMAND
// with SC_CLOSE. Posted or sent, such a message also asks the window's process to close
// (process::close_message_signal()).
bool is_close_message(uint32_t message, uint64_t wparam);

// PostMessageW: the message is queued for the window's process (take_messages). WM_CLOSE,
// WM_QUIT, WM_DESTROY and WM_SYSCOMMAND with SC_CLOSE also ask that process to close.
Status post_message(Hwnd hwnd, uint32_t message, uint64_t wparam = 0, int64_t lparam = 0);
// SendMessageTimeoutW: the message is queued as sent and the caller waits until the window's
// owner has taken it (take_messages). 1400 when the window goes away first (the message goes
// with it); 1460 when `limit` passes first, the message then stays queued for the owner.
inline constexpr std::chrono::milliseconds kSendMessageLimit{10000};
Status send_message(Hwnd hwnd, uint32_t message, uint64_t wparam = 0, int64_t lparam = 0,
                    std::chrono::milliseconds limit = kSendMessageLimit);
// The owner's side: the queued messages of its window, oldest first, removed from the queue.
Result<std::vector<Message>> take_messages(Hwnd hwnd);
// Posts WM_SYSCOMMAND/SC_CLOSE and then WM_CLOSE to every window of the process; the number of
// windows asked.
Result<size_t> close_windows_of(process::Pid pid);

// ShowWindow, SetWindowPos with HWND_TOPMOST / HWND_NOTOPMOST, SetForegroundWindow (also what
// SwitchToThisWindow does), GetForegroundWindow (0 when no window runs). SetForegroundWindow on
// another process's window also queues WM_ACTIVATE (WA_ACTIVE) for it, so that its owner brings
// it to the front of the desktop as well (its own window: the caller does that itself).
Status show_window(Hwnd hwnd, int command);
Status set_topmost(Hwnd hwnd, bool topmost);
Status set_foreground(Hwnd hwnd);
Result<Hwnd> foreground();

}  // namespace platform::windows
