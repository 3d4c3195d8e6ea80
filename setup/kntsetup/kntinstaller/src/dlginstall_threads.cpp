// The install window's two threads: the WebView2 prerequisite and the main install (the script's
// install event, the AI-tool helper, the completion event). They reach the window only by posting
// messages to it; the window owns and joins them.
#include <fmt/format.h>

#include "aitoolinstall.h"
#include "dlginstall.h"
#include "installmgr_webview2.h"
#include "platform/dialogs.h"
#include "platform/machine.h"
#include "rjbase/rjbaselog.h"
#include "script_globals.h"

namespace kntsetup::installer {
namespace {

#define THREAD_LOG(...) \
  rjbase::LogInfo("[dlginstall {}: {}] {}", __func__, __LINE__, fmt::format(__VA_ARGS__))

// Sent as the result of WM_WEBVIEW2_FAILED when a thread cannot start, so the window shows its
// install-failed box and closes.
constexpr uint32_t kThreadStartFailure = 3;
// The detail used in place of an error code of 0.
constexpr uint32_t kNotEnoughMemory = 8;

// The post result is dropped; if the window no longer exists, the message is simply lost.
void post(platform::windows::Hwnd window, uint32_t message, uint64_t wparam, int64_t lparam) {
  (void)platform::windows::post_message(window, message, wparam, lparam);
}

// Copied into the thread's lambda so that the thread does not read the window's members.
struct MainInstallParameters {
  platform::windows::Hwnd window = 0;
  CInstallMgr* manager = nullptr;
  lua_State* state = nullptr;
  AiToolHelperRun run;
};

// A ready or newly installed runtime posts WM_WEBVIEW2_READY. Any other result posts
// WM_WEBVIEW2_FAILED with the result and its detail code. Progress goes out only while a window
// handle is known.
void WebView2PrerequisiteThread(platform::windows::Hwnd window) {
  uint32_t detail = 0;
  const int result = EnsureWebView2Runtime(&detail, [window](int value) {
    if (window != 0) post(window, WM_WEBVIEW2_PROGRESS, static_cast<uint64_t>(value), 0);
  });
  if (result == kWebView2Ready || result == kWebView2Installed) {
    post(window, WM_WEBVIEW2_READY, 0, 0);
  } else {
    post(window, WM_WEBVIEW2_FAILED, static_cast<uint64_t>(result), detail);
  }
}

// Stops between script events once the window is closing: the event under way has finished.
bool closing(const std::atomic<bool>& flag, const char* after) {
  // The flag is read only between steps, so the step under way runs to its end before the thread
  // stops.
  if (!flag) return false;
  THREAD_LOG("window closing: the install stops after {}", after);
  return true;
}

// The steps run in this order: the install event, WM_MAIN_INSTALL_DONE, the AI-tool helper, the
// shortcut on success, BeforeComplete and finally WM_INSTALL_COMPLETE, which the window treats as
// the thread's last message. A close request returns before that message is sent. A failed or
// unstarted helper clears global_ss_run before completing.
void MainInstallThread(const MainInstallParameters& p, const std::atomic<bool>& closing_flag) {
  // Held for the thread's whole run, through every return.
  const platform::KeepMachineDatabaseOpen keep_database_open;
  p.manager->OnInstall();
  post(p.window, WM_MAIN_INSTALL_DONE, 0, 0);
  if (closing(closing_flag, "KNTSE_OnInstall")) return;
  auto worker = StartAiToolInstallWorker(p.run);
  if (worker) {
    const int result = worker->Wait();
    if (closing(closing_flag, "the AI-tool helper")) return;
    if (result == 0) {
      (void)SetupAiToolDesktopShortcut(p.state);
      p.manager->BeforeComplete();
      post(p.window, WM_INSTALL_COMPLETE, 0, 0);
      return;
    }
  } else {
    post(p.window, WM_AITOOL_DONE, 0, kHelperFailure);
  }
  SetGlobalFlag(p.state, "global_ss_run", false);
  p.manager->BeforeComplete();
  post(p.window, WM_INSTALL_COMPLETE, 0, 0);
}

// For example, an error with code 0 is reported as 8, and any other code is passed on unchanged.
uint32_t start_failure_detail(const platform::Error& error) {
  return error.code != 0 ? error.code : kNotEnoughMemory;
}

}  // namespace

// Replacing a joinable thread would join it on the window thread, so a second start is refused.
void CDlgInstall::StartWebView2Thread() {
  // Replacing a running thread would join it here, on the window's thread.
  if (webview2_thread_.joinable()) {
    THREAD_LOG("the WebView2 thread runs already; not started again");
    return;
  }
  const platform::windows::Hwnd window = hwnd();
  auto thread = platform::thread::Thread::start(
      {.name = "webview2-prerequisite"}, [window] { WebView2PrerequisiteThread(window); });
  if (!thread) {
    Post(WM_WEBVIEW2_FAILED, kThreadStartFailure, start_failure_detail(thread.error()));
    return;
  }
  webview2_thread_ = std::move(*thread);
}

void CDlgInstall::StartMainInstallThread() {
  if (main_thread_.joinable()) {
    THREAD_LOG("the main install thread runs already; not started again");
    return;
  }
  // The helper's configuration is read from the script state here, on the window thread, before
  // the thread starts.
  const AiToolConfigArgs args(context_.state);
  MainInstallParameters parameters{
      .window = hwnd(),
      .manager = context_.manager,
      .state = context_.state,
      .run = {.window = hwnd(),
              .union_id = args.union_id,
              .app_id = args.app_id,
              .version = args.version,
              .stop = shared_->helper_stop}};
  // The thread holds its own reference to the shared state that carries the closing flag and the
  // stop request.
  auto shared = shared_;
  auto thread = platform::thread::Thread::start(
      {.name = "main-install"},
      [parameters = std::move(parameters), shared] { MainInstallThread(parameters, shared->closing); });
  // A start failure is reported as a WebView2 failure, so the window shows the install-failed box
  // and closes.
  if (!thread) {
    Post(WM_WEBVIEW2_FAILED, kThreadStartFailure, start_failure_detail(thread.error()));
    return;
  }
  main_thread_ = std::move(*thread);
}

}  // namespace kntsetup::installer
