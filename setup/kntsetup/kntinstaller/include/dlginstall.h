// CDlgInstall: the installer's window in the window run. Three views of one tab layout (options,
// install, completion), the checks of the install click, the script globals it publishes, the
// WebView2 and main install threads, the install messages folded into the progress model
// (install_progress.h), the failure boxes and the start of the installed product.
//
// Closing the window during the install asks first; on OK the question goes at once, the progress
// timer stops and the window shows a closing text and keeps painting while the main install
// thread finishes the script event it is in (and starts no other) and a running helper is ended
// through the helper runner's own termination; once both threads are done they are joined and
// the window goes away. No join waits on the window's thread for a thread that is still working.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <lua.hpp>

#include "helper_stop.h"
#include "install_progress.h"
#include "installmgr.h"
#include "platform/thread.h"
#include "platform/windows.h"
#include "uikit/window.h"

namespace kntsetup::installer {

inline constexpr uint32_t WM_INSTALL_COMPLETE = 11032;
inline constexpr uint32_t WM_WEBVIEW2_FAILED = 11033;
inline constexpr uint32_t WM_WEBVIEW2_PROGRESS = 11034;
inline constexpr uint32_t WM_WEBVIEW2_READY = 11035;
inline constexpr uint32_t WM_MAIN_INSTALL_DONE = 11038;
inline constexpr uint32_t kIconResourceId = 128;
inline constexpr uint32_t kProgressTimerId = 1990;
inline constexpr uint32_t kProgressTimerMs = 100;
// While the window closes during the install: how often it looks whether the threads are done.
inline constexpr uint32_t kClosingTimerId = 1991;
inline constexpr uint32_t kClosingTimerMs = 50;

// Close codes (WM_CLOSE's wParam): 1 the window's own end, 2 the user's close confirmed.
inline constexpr uint64_t kCloseFinished = 1;
inline constexpr uint64_t kCloseByUser = 2;

struct DlgInstallContext {
  lua_State* state = nullptr;
  CInstallMgr* manager = nullptr;
  platform::windows::Hwnd listener = 0;  // InstallListenWnd; 0 for none
  uint32_t union_id = 29500;
};

// The last element of `path` (after its last backslash or slash) equals `name`, case-sensitively.
bool CheckDir(const std::string& path, const std::string& name);

class CDlgInstall final : public uikit::WindowBase, private ProgressDisplay {
 public:
  explicit CDlgInstall(const DlgInstallContext& context);
  ~CDlgInstall() override;

  // The kit's overrides.
  std::string_view window_class_name() const override { return "CDlgInstall"; }
  std::string_view skin_file() const override { return "Layout/Layout.xml"; }
  void init_window() override;
  void on_notify(const uikit::Notification& n) override;
  void handle_custom_message(uint32_t message, uint64_t wparam, int64_t lparam,
                             bool& handled) override;
  void on_destroy() override;
  // A close from the system during the install asks first, as the close button does.
  void on_close_request() override;
  // The system ends the run (SIGTERM, SIGINT, SIGHUP, the session ending) as the user's confirmed
  // exit does, whatever box is open (the kit closes the boxes): the install is stopped and waited
  // for.
  void on_end_request() override;

  // Handlers of the notification map.
  void OnBtnCloseClick(const uikit::Notification&);
  void OnBtnLicenceLinkClick(const uikit::Notification&);
  void OnBtnInstallClick(const uikit::Notification&);
  void OnBtnSelectPathClick(const uikit::Notification&);
  void OnBtnStartClick(const uikit::Notification&);
  void OnCheckLicenceSelectChanged(const uikit::Notification&);
  void OnTimer(const uikit::Notification&);

  void SwitchToInstallView();
  void StartWebView2Thread();
  void StartMainInstallThread();
  void ShowCompleteView(uint32_t number);
  void InitOptionsAndPath();
  void ShowCompleteNumber(uint32_t number);

  InstallProgress& progress() { return progress_; }
  // Whether the install threads have been started and not yet joined.
  bool install_running() const;

 private:
  // ProgressDisplay.
  bool has_progress() const override { return progress_bar_ != nullptr; }
  int32_t progress_maximum() const override;
  int32_t progress_value() const override;
  void set_progress_value(int32_t value) override;
  bool has_label() const override { return label_value_ != nullptr; }
  void set_label_text(const std::string& text) override;
  void show_complete_view(uint32_t number) override { ShowCompleteView(number); }

  void OnInstallFailure(const std::string& text);
  void OnWebView2Failed(uint64_t result, int64_t detail);
  void OnWMInstallComplete(uint64_t number);
  void StopProgressTimer();
  // A confirmed close during the install: the threads are told to stop and the window keeps
  // painting (a closing text) until they are done; then it closes.
  void BeginClosing();
  // The exit the user confirmed (or the system asked for): at once, or after the install threads.
  void ExitConfirmed();
  // Whether the completion view shows, where a close needs no question.
  bool complete_view_shown() const;
  void OnClosingTimer();
  // Tells the install threads to stop after their current step (once).
  void RequestInstallStop();
  // Joins the install threads (see the file comment); they have ended or are about to.
  void FinishInstallThreads();
  // Posts a message to this window from any thread.
  void Post(uint32_t message, uint64_t wparam, int64_t lparam);
  void PublishOptions();
  void LookUpControls();

  DlgInstallContext context_;
  InstallProgress progress_;

  uikit::TabLayout* tab_main_ = nullptr;
  uikit::VerticalLayout* init_view_ = nullptr;
  uikit::VerticalLayout* install_view_ = nullptr;
  uikit::VerticalLayout* complete_view_ = nullptr;
  uikit::HorizontalLayout* caption_buttons_ = nullptr;
  uikit::Button* btn_install_ = nullptr;
  uikit::RichEdit* edit_path_ = nullptr;
  uikit::Option* check_desktop_launch_ = nullptr;
  uikit::Option* check_auto_startup_ = nullptr;
  uikit::Option* check_licence_ = nullptr;
  uikit::Progress* progress_bar_ = nullptr;
  uikit::Label* label_value_ = nullptr;
  uikit::HorizontalLayout* horiz_number_ = nullptr;
  uikit::Button* btn_start_ = nullptr;

  // Shared with the install threads.
  struct Shared {
    std::atomic<bool> closing{false};
    std::shared_ptr<HelperStop> helper_stop = std::make_shared<HelperStop>();
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  // The install click got past its checks; the install runs once per run.
  bool install_started_ = false;
  // WM_WEBVIEW2_READY of the install click has started the main install (once per run).
  bool main_install_started_ = false;
  // The start button (or the completion without its view) has started the product (once).
  bool product_started_ = false;
  // The install threads have posted their last message (WM_INSTALL_COMPLETE or
  // WM_WEBVIEW2_FAILED); they only return from here on.
  bool install_reported_end_ = false;
  // A confirmed close waits for the install threads.
  bool closing_ = false;
  // The close question is on the screen (a second close request waits for its answer).
  bool asking_close_ = false;
  platform::thread::Thread webview2_thread_;
  platform::thread::Thread main_thread_;
};

}  // namespace kntsetup::installer
