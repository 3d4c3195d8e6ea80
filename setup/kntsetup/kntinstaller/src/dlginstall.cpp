/*
 * Drives the installer window, whose tab layout switches between an options view, an install view
 * with a progress bar and a complete view. LookUpControls finds the control pointers once, and any
 * of them may be null, so the handlers check them. The install threads report only through posted
 * messages, which handle_custom_message hands to the progress model (progress_) or to the failure
 * and completion handlers. Closing during an install sets closing_, asks the threads to stop and
 * polls them on a timer, so the window thread does not block. FinishInstallThreads joins whatever
 * is left, from on_destroy and the destructor.
 */
#include "dlginstall.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "aitoolinstall.h"
#include "kntbase/kntprocesstoolhelp.h"
#include "platform/dialogs.h"
#include "platform/shell_execute.h"
#include "rjbase/rjbaselog.h"
#include "rjstatmodule.h"
#include "script_globals.h"
#include "silent_run.h"

namespace kntsetup::installer {
namespace {

namespace dialogs = platform::dialogs;

// Each line carries the calling function's name and source line ahead of the formatted text.
#define DLG_LOG(...) \
  rjbase::LogInfo("[dlginstall {}: {}] {}", __func__, __LINE__, fmt::format(__VA_ARGS__))

constexpr const char* kRuntimeTooOld =
    "WebView2 运行环境版本过旧，自动升级重试后仍未成功。请检查网络连接或系统更新策略后重新运行安装程序。"
    "\r\n\r\n错误码：{}";
constexpr const char* kRuntimeInstallFailed =
    "WebView2 运行环境安装失败，请检查网络连接后重新运行安装程序。\r\n\r\n错误码：{}";
constexpr const char* kClosingText = "正在退出...";
constexpr const char* kAiToolFailed = "AI 工具安装失败（错误码 {}）。请检查安装日志后重试。";

// The control of `kind` named `name` under `parent` (the whole window when null), or null.
template <class T>
T* control_of(uikit::WindowBase& window, uikit::Control* parent, const char* name,
              uikit::Kind kind) {
  // The kind is checked before the static_cast, so a control found under the right name but of
  // another kind yields null rather than a wrong pointer.
  uikit::Control* found =
      parent ? window.find_sub_control(parent, name) : window.find_control(name);
  return found && found->is(kind) ? static_cast<T*>(found) : nullptr;
}

// on_notify hands every notification to this table, which pairs an event type and a control name
// with its handler.
const uikit::NotifyEntry<CDlgInstall> kMessageMap[] = {
    {"click", "BtnClose", &CDlgInstall::OnBtnCloseClick},
    {"click", "BtnLicenceLink", &CDlgInstall::OnBtnLicenceLinkClick},
    {"click", "BtnInstall", &CDlgInstall::OnBtnInstallClick},
    {"click", "BtnSelectPath", &CDlgInstall::OnBtnSelectPathClick},
    {"click", "BtnStart", &CDlgInstall::OnBtnStartClick},
    {"selectchanged", "CheckLicence", &CDlgInstall::OnCheckLicenceSelectChanged},
    {"timer", "", &CDlgInstall::OnTimer},
};

// The steady clock is used so that a change to the wall clock cannot distort the timings logged in
// ShowCompleteView.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - since)
                                   .count());
}

}  // namespace

// Compares only the last path element, exactly as written. "C:\Prog\App" with name "App" gives
// true, while "C:\Prog\App\" gives an empty last element and so false.
bool CheckDir(const std::string& path, const std::string& name) {
  dialogs::debug_output(fmt::format("CheckDir {}, {}", path, name));
  const size_t slash = path.find_last_of("\\/");
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last == name;
}

CDlgInstall::CDlgInstall(const DlgInstallContext& context)
    : context_(context), progress_(*this) {}

// Joins the install threads so that none outlives the window whose handle and members they were
// given.
CDlgInstall::~CDlgInstall() { FinishInstallThreads(); }

// Sub-controls are looked up only inside their own view, so a view that is missing leaves all of
// its controls null.
void CDlgInstall::LookUpControls() {
  using uikit::Kind;
  tab_main_ = control_of<uikit::TabLayout>(*this, nullptr, "TabMain", Kind::TabLayout);
  init_view_ = control_of<uikit::VerticalLayout>(*this, nullptr, "VertInitView", Kind::VerticalLayout);
  install_view_ =
      control_of<uikit::VerticalLayout>(*this, nullptr, "VertInstallView", Kind::VerticalLayout);
  complete_view_ =
      control_of<uikit::VerticalLayout>(*this, nullptr, "VertCompleteView", Kind::VerticalLayout);
  caption_buttons_ =
      control_of<uikit::HorizontalLayout>(*this, nullptr, "HorizCaptionBtn", Kind::HorizontalLayout);
  if (init_view_) {
    btn_install_ = control_of<uikit::Button>(*this, init_view_, "BtnInstall", Kind::Button);
    edit_path_ = control_of<uikit::RichEdit>(*this, init_view_, "EditInstallPath", Kind::RichEdit);
    check_desktop_launch_ =
        control_of<uikit::Option>(*this, init_view_, "CheckDesktopLaunch", Kind::Option);
    check_auto_startup_ =
        control_of<uikit::Option>(*this, init_view_, "CheckAutoStartup", Kind::Option);
    check_licence_ = control_of<uikit::Option>(*this, init_view_, "CheckLicence", Kind::Option);
  }
  if (install_view_) {
    progress_bar_ =
        control_of<uikit::Progress>(*this, install_view_, "ProgressInstall", Kind::Progress);
    label_value_ = control_of<uikit::Label>(*this, install_view_, "LabelInstallValue", Kind::Label);
  }
  if (complete_view_) {
    horiz_number_ = control_of<uikit::HorizontalLayout>(*this, complete_view_, "HorizNumber",
                                                        Kind::HorizontalLayout);
    btn_start_ = control_of<uikit::Button>(*this, complete_view_, "BtnStart", Kind::Button);
  }
}

void CDlgInstall::init_window() {
  lua_State* L = context_.state;
  set_title(GlobalText(L, "global_product_name") + "安装");
  LookUpControls();
  // For any app id other than 50, the InstallSearchServer option is hidden if it exists.
  if (GlobalInteger(L, "global_app_id") != 50 && init_view_) {
    if (auto* search = control_of<uikit::Option>(*this, init_view_, "InstallSearchServer",
                                                 uikit::Kind::Option)) {
      search->set_visible(false);
    }
  }
  set_dpi(uikit::round_dpi(monitor_dpi()));
  DLG_LOG("window dpi {} scale {:.2f}", monitor_dpi(), scale());
  // After the scale, so the icon sizes are those of the window's display.
  if (auto icon = set_icon(kIconResourceId); !icon) {
    DLG_LOG("window icon {}: {}", kIconResourceId, icon.error().message);
  }
  InitOptionsAndPath();
  center();
}

// The path field's text may hold a $name$ marker naming a script global. Only the first pair of $
// signs is looked up. Text with fewer than two markers, or a global with no value, is left as it
// is. For example, "$global_install_path$\App" with the global set to "D:\Soft" becomes
// "D:\Soft\App".
void CDlgInstall::InitOptionsAndPath() {
  if (!init_view_) return;
  lua_State* L = context_.state;
  if (check_auto_startup_) {
    check_auto_startup_->set_visible(GlobalFlag(L, "global_startup_check_visable"));
    check_auto_startup_->set_selected(GlobalFlag(L, "global_startup_check"), false);
  }
  if (!edit_path_) return;
  const std::string text = edit_path_->text();
  const size_t first = text.find('$');
  const size_t second = first == std::string::npos ? first : text.find('$', first + 1);
  if (second == std::string::npos) return;
  const std::string name = text.substr(first + 1, second - first - 1);
  const std::string value = GlobalText(L, name.c_str());
  if (value.empty()) return;
  // The field keeps at most kTextLimit characters, which UTF-8 writes in at most three bytes each
  // (a pair of UTF-16 units in four): text past those bytes would be cut anyway.
  constexpr size_t kFieldBytes = 3 * uikit::RichEdit::kTextLimit;
  edit_path_->set_text(ReplaceMarkers(text, "$" + name + "$", value, kFieldBytes));
}

void CDlgInstall::on_notify(const uikit::Notification& n) {
  (void)uikit::dispatch_notification(kMessageMap, *this, n);
}

// Keeps the install button enabled only while the licence box is checked.
void CDlgInstall::OnCheckLicenceSelectChanged(const uikit::Notification&) {
  if (check_licence_ && btn_install_) btn_install_->set_enabled(check_licence_->selected());
}

void CDlgInstall::OnBtnLicenceLinkClick(const uikit::Notification&) {
  const std::string url = GlobalText(context_.state, "global_licence_url");
  auto opened = platform::shell::execute({.file = url, .show_command = 1});
  DLG_LOG("licence page {}: {}", url, opened ? opened->outcome : opened.error().message);
}

// Both timers run on the progress bar, so timer notifications from other senders are ignored, and
// the timer id picks the handler.
void CDlgInstall::OnTimer(const uikit::Notification& n) {
  if (n.sender != progress_bar_) return;
  if (n.wparam == kProgressTimerId) progress_.OnTimer();
  if (n.wparam == kClosingTimerId) OnClosingTimer();
}

// Does nothing unless all four controls exist. The caption buttons stay hidden for the install and
// are shown again on failure or completion.
void CDlgInstall::SwitchToInstallView() {
  if (!tab_main_ || !install_view_ || !progress_bar_ || !caption_buttons_) return;
  tab_main_->select_item(install_view_);
  caption_buttons_->set_visible(false);
  progress_bar_->set_value(0);
  start_timer(*progress_bar_, kProgressTimerId, kProgressTimerMs);
  progress_.Reset();
  install_view_->set_tag(0);
}

void CDlgInstall::StopProgressTimer() {
  if (progress_bar_) kill_timer(*progress_bar_, kProgressTimerId);
}

// These four dereference their controls unchecked, so they may only be used once LookUpControls
// has found the progress bar and the label.
int32_t CDlgInstall::progress_maximum() const { return progress_bar_->maximum(); }
int32_t CDlgInstall::progress_value() const { return progress_bar_->value(); }
void CDlgInstall::set_progress_value(int32_t value) { progress_bar_->set_value(value); }
void CDlgInstall::set_label_text(const std::string& text) { label_value_->set_text(text); }

// Posts to the window itself, which is how a thread that failed to start is still reported through
// the usual failure path.
void CDlgInstall::Post(uint32_t message, uint64_t wparam, int64_t lparam) {
  (void)platform::windows::post_message(hwnd(), message, wparam, lparam);
}

void CDlgInstall::handle_custom_message(uint32_t message, uint64_t wparam, int64_t lparam,
                                        bool& handled) {
  // The last message of the last install thread: nothing is left for a stop request to stop.
  if (message == WM_INSTALL_COMPLETE || message == WM_WEBVIEW2_FAILED) install_reported_end_ = true;
  // Once the window is closing, what the install threads still report changes nothing.
  if (closing_) return;
  switch (message) {
    case WM_INSTALL_COMPLETE: OnWMInstallComplete(wparam); break;
    case WM_WEBVIEW2_FAILED: OnWebView2Failed(wparam, lparam); break;
    case WM_WEBVIEW2_PROGRESS: progress_.OnWebView2Progress(wparam); break;
    case WM_WEBVIEW2_READY:
      // Only the WebView2 step of this run's install click leads on, and only once: a ready
      // message before the click (or a second one) starts nothing.
      if (!install_started_ || main_install_started_) {
        DLG_LOG("WebView2 ready ignored: {}", install_started_ ? "the install runs already"
                                                               : "the install has not started");
        break;
      }
      main_install_started_ = true;
      progress_.OnWebView2Ready();
      context_.manager->BeforeInstall();
      StartMainInstallThread();
      break;
    case WM_AITOOL_PROGRESS:
      progress_.OnAiToolProgress(static_cast<int32_t>(wparam), static_cast<int32_t>(lparam));
      break;
    case WM_AITOOL_DONE:
      // A helper result that arrives outside the install stage is dropped.
      if (progress_.stage() != kStageInstall) break;
      progress_.OnAiToolDone(wparam == 1, static_cast<int32_t>(lparam));
      DLG_LOG("[AiToolInstall] done result={} reboot_required={}", lparam, wparam == 1);
      break;
    case WM_MAIN_INSTALL_DONE: progress_.OnMainInstallDone(); break;
    default: break;
  }
  (void)handled;
}

// Thread start failures also arrive here, with a result of 3. Only a result of 5 picks the too-old
// text, and the detail is shown as an unsigned 32-bit code. The box is modal, and the window
// closes after it is dismissed.
void CDlgInstall::OnWebView2Failed(uint64_t result, int64_t detail) {
  progress_.OnFailure();
  dialogs::debug_output(fmt::format(
      "[WebView2] Installation UI received abort: result={}, detailCode={}.", result, detail));
  StopProgressTimer();
  if (caption_buttons_) caption_buttons_->set_visible(true);
  const std::string text =
      fmt::format(fmt::runtime(result == 5 ? kRuntimeTooOld : kRuntimeInstallFailed),
                  static_cast<uint32_t>(detail));
  (void)dialogs::message_box(text, "安装失败", dialogs::kMbIconError);
  close(kCloseFinished);
}

// A nonzero helper result turns completion into failure: the box is shown, the manager's
// AfterComplete runs, and the window closes. Otherwise the progress model finishes with number,
// which the main install thread posts as 0.
void CDlgInstall::OnWMInstallComplete(uint64_t number) {
  if (progress_.helper_result() != 0) {
    if (!progress_bar_) return;
    progress_.OnFailure();
    StopProgressTimer();
    (void)dialogs::message_box(fmt::format(fmt::runtime(kAiToolFailed), progress_.helper_result()),
                               "安装失败", dialogs::kMbIconError);
    context_.manager->AfterComplete();
    close(kCloseFinished);
    return;
  }
  progress_.OnInstallComplete(static_cast<uint32_t>(number));
}

// Does nothing unless all five controls exist. The bar is set to the shown value and repainted
// before the listener is told, so the window shows the finished state while the notice goes out.
void CDlgInstall::ShowCompleteView(uint32_t number) {
  if (!tab_main_ || !btn_start_ || !caption_buttons_ || !install_view_ || !progress_bar_) return;
  const auto start = std::chrono::steady_clock::now();
  DLG_LOG("[Progress] show_complete_view_enter number={}", number);
  StopProgressTimer();
  progress_.SetProgressValue(progress_.displayed());
  progress_.UpdateProgressText();
  update_now();
  DLG_LOG("[Progress] show_complete_view after_updatewindow_ms={}", elapsed_ms(start));
  caption_buttons_->set_visible(true);
  // The message is sent rather than posted, and its result is logged; a listener of 0 means nobody
  // is told.
  if (context_.listener != 0) {
    const auto sent = platform::windows::send_message(context_.listener, WM_INSTALL_OK, 0, 0);
    DLG_LOG("WM_INSTALL_OK sent to window {}: {}", context_.listener,
            sent ? "handled" : sent.error().message);
  }
  DLG_LOG("[Progress] show_complete_view after_wminstallok_ms={}", elapsed_ms(start));
  ForceForegroundWindow(hwnd());
  bring_to_front();
  DLG_LOG("[Progress] show_complete_view after_foreground_ms={}", elapsed_ms(start));
  // With the complete window turned off, the product starts at once as if the start button had
  // been clicked.
  if (!GlobalFlag(context_.state, "global_show_completewindow")) {
    OnBtnStartClick({});
    return;
  }
  tab_main_->select_item(complete_view_);
  btn_start_->set_focus();
  DLG_LOG("[Progress] show_complete_view after_selectitem_ms={}", elapsed_ms(start));
  ShowCompleteNumber(number);
  DLG_LOG("[Progress] show_complete_view_shown number={} total_ms={}", number, elapsed_ms(start));
}

// Builds one bordered cell per decimal digit, so 123 becomes three cells, 1, 2 and 3. The old
// cells are removed first so that a repeated call does not stack them.
void CDlgInstall::ShowCompleteNumber(uint32_t number) {
  if (!horiz_number_) return;
  horiz_number_->remove_all();
  for (char digit : fmt::format("{}", static_cast<int32_t>(number))) {
    auto cell = uikit::create_control("HorizontalLayout");
    cell->set_fixed_width(28);
    cell->set_fixed_height(36);
    auto label = uikit::create_control("Label");
    label->set_fixed_width(24);
    label->set_text(std::string(1, digit));
    label->set_attribute("align", "center");
    label->set_attribute("valign", "vcenter");
    label->set_font(18);
    label->set_text_color(0xFF1FC880u);
    label->set_border_color(0xFF1FC880u);
    label->set_border_round(2);
    label->set_border_size({1, 1, 2, 2});
    cell->add(std::move(label));
    horiz_number_->add(std::move(cell));
  }
}

void CDlgInstall::OnBtnStartClick(const uikit::Notification&) {
  // The window closes at the end of its turn; keys and clicks already queued behind the first
  // one still arrive, and must not start the product again.
  if (product_started_) return;
  product_started_ = true;
  lua_State* L = context_.state;
  std::string path = GlobalText(L, "global_install_path");
  (void)ExpandEnvString(path);
  path += "\\" + GlobalText(L, "global_main_app_name");
  // The flag picks between running the program as the desktop user with a fixed argument and a
  // plain shell launch with the script's start parameter.
  if (GlobalFlag(L, "global_startuseexplorer_level")) {
    dialogs::debug_output("ProcessLauncherExplorerLevel~!");
    (void)RunAsDesktopUser(path, "install_codex", false, nullptr);
  } else {
    (void)platform::shell::execute(
        {.file = path, .parameters = GlobalText(L, "global_start_parameter"), .show_command = 1});
  }
  context_.manager->AfterComplete();
  close(kCloseFinished);
}

// The view has to be visible and also laid out with a non-empty rectangle to count as shown.
bool CDlgInstall::complete_view_shown() const {
  return complete_view_ && complete_view_->visible() && !complete_view_->rect().empty();
}

// Once the complete view is up, closing needs no confirmation. The message box is modal, so
// asking_close_ stops a second click from opening a second box. closing_ is checked again
// afterwards because an end request may have begun the close while the box was open.
void CDlgInstall::OnBtnCloseClick(const uikit::Notification&) {
  if (complete_view_shown()) {
    close(kCloseFinished);
    return;
  }
  if (asking_close_ || closing_) return;
  asking_close_ = true;
  const int answer = dialogs::message_box("您确定要退出安装程序？", "提醒",
                                          dialogs::kMbIconQuestion | dialogs::kMbOkCancel);
  asking_close_ = false;
  if (answer != dialogs::kIdOk || closing_) return;
  ExitConfirmed();
}

// With no thread left to wait for, or no progress bar to carry the closing timer, the threads are
// joined and the window closes at once. Otherwise closing continues on the timer.
void CDlgInstall::ExitConfirmed() {
  StopProgressTimer();
  if (!install_running() || !progress_bar_) {
    FinishInstallThreads();
    close(kCloseByUser);
    return;
  }
  BeginClosing();
}

void CDlgInstall::BeginClosing() {
  closing_ = true;
  RequestInstallStop();
  if (label_value_) label_value_->set_text(kClosingText);
  start_timer(*progress_bar_, kClosingTimerId, kClosingTimerMs);
}

// Runs every kClosingTimerMs until both threads have finished, so the join that follows does not
// hold up the window thread.
void CDlgInstall::OnClosingTimer() {
  const bool webview2_done = !webview2_thread_.joinable() || webview2_thread_.finished();
  const bool main_done = !main_thread_.joinable() || main_thread_.finished();
  if (!webview2_done || !main_done) return;
  kill_timer(*progress_bar_, kClosingTimerId);
  FinishInstallThreads();
  close(kCloseByUser);
}

// A thread stays joinable after it returns and until it is joined, so this also counts threads
// that have finished but were not yet joined.
bool CDlgInstall::install_running() const {
  return webview2_thread_.joinable() || main_thread_.joinable();
}

// The exchange makes the request happen only once. The flag is what MainInstallThread checks
// between its steps, and helper_stop reaches the AI-tool helper run.
void CDlgInstall::RequestInstallStop() {
  if (shared_->closing.exchange(true)) return;
  shared_->helper_stop->Request();
  DLG_LOG("closing during the install: waiting for the install threads");
}

// Blocks the calling thread until both install threads have returned.
void CDlgInstall::FinishInstallThreads() {
  if (!install_running()) return;
  // Threads that have reported their end are joined as they return; the stop request (and its
  // log line) is for a close during the install.
  if (!install_reported_end_) RequestInstallStop();
  if (webview2_thread_.joinable()) (void)webview2_thread_.join();
  if (main_thread_.joinable()) (void)main_thread_.join();
  DLG_LOG("the install threads have ended");
}

// With nothing running, the window closes directly. Otherwise it asks for confirmation the way the
// close button does.
void CDlgInstall::on_close_request() {
  if (closing_) return;
  if (!install_running()) {
    close(kCloseFinished);
    return;
  }
  OnBtnCloseClick({});
}

// A system end asks no question and goes straight to the confirmed-exit path.
void CDlgInstall::on_end_request() {
  if (closing_) return;
  DLG_LOG("the system ends the run");
  if (complete_view_shown()) {
    close(kCloseFinished);
    return;
  }
  ExitConfirmed();
}

void CDlgInstall::on_destroy() {
  StopProgressTimer();
  // The loop ends first: an install thread that asks for a box from now on gets a closed box's
  // answer at once instead of waiting for a loop that this join would hold up.
  uikit::app::quit(0);
  FinishInstallThreads();
}

}  // namespace kntsetup::installer
