// The install window's progress model: the install stage, the product and AI-tool shares, the
// target and the displayed value, moved on the window's 100 ms timer along the time tables of
// progress_tables.h. Plain logic on the platform clock: the window drives it from its timer and
// its install messages, and shows what it decides through a ProgressDisplay. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kntsetup::installer {

// InstallStage: the install window's stage.
enum InstallStage : int32_t {
  kStageWebView2Check = 0,
  kStageWebView2Install = 1,
  kStageInstall = 2,
  kStageFailed = 3,
};

// What the model shows: the progress control, the percent label and the completion view. A
// window without one of the controls answers false to its has_ question.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual bool has_progress() const = 0;
  virtual int32_t progress_maximum() const = 0;
  virtual int32_t progress_value() const = 0;
  virtual void set_progress_value(int32_t value) = 0;
  virtual bool has_label() const = 0;
  virtual void set_label_text(const std::string& text) = 0;
  // Called once when the display reaches the maximum with the completion pending.
  virtual void show_complete_view(uint32_t completion_number) = 0;
};

// The percent text: "安装中...  (75％)".
std::string ProgressText(int32_t value);

class InstallProgress {
 public:
  // One log line of the model: the function, the source line and the text. The window's
  // default writes the install log with the "dlginstall" prefix.
  using LogLine = std::function<void(const char* function, int line, const std::string& text)>;

  explicit InstallProgress(ProgressDisplay& display, LogLine log = {});

  // SwitchToInstallView: everything back to zero, the install start is now, next log step 5.
  void Reset();

  void UpdateInstallStage(int32_t stage);
  void RecalculateInstallProgress();
  // The 100 ms tick of timer 1990.
  void OnTimer();
  void AdvanceInstallProgress();
  void SetProgressValue(int32_t value);
  void UpdateProgressText();

  void OnWebView2Progress(uint64_t value);
  void OnWebView2Ready();
  void OnMainInstallDone();
  void OnAiToolProgress(int32_t helper_stage, int32_t percent);
  void OnAiToolDone(bool reboot_required, int32_t helper_result);
  // WM_INSTALL_COMPLETE after a successful AI-tool step.
  void OnInstallComplete(uint32_t completion_number);
  // A failure box follows: stage 3; the window stops the timer.
  void OnFailure();

  int32_t stage() const { return stage_; }
  int32_t base() const { return base_; }
  int32_t target() const { return target_; }
  int32_t displayed() const { return displayed_; }
  int32_t product_share() const { return product_share_; }
  int32_t ai_share() const { return ai_share_; }
  bool main_done() const { return main_done_; }
  bool ai_done() const { return ai_done_; }
  bool ai_elastic() const { return ai_elastic_on_; }
  bool completion_pending() const { return completion_pending_; }
  bool finalize_started() const { return finalize_started_; }
  int32_t helper_result() const { return helper_result_; }
  bool reboot_required() const { return reboot_required_; }

  // For tests that start a phase at a chosen point.
  void set_base_for_testing(int32_t base) { base_ = base; }
  void set_shares_for_testing(int32_t product, int32_t ai) {
    product_share_ = product;
    ai_share_ = ai;
  }
  void set_displayed_for_testing(int32_t displayed) { displayed_ = displayed; }

 private:
  static uint64_t now_ms();
  void log(const char* function, int line, const std::string& text) const;

  ProgressDisplay& display_;
  LogLine log_;

  int32_t stage_ = kStageWebView2Check;
  uint64_t install_start_ = 0;
  bool main_done_ = false;
  bool ai_done_ = false;
  bool ai_elastic_on_ = false;
  uint64_t ai_elastic_start_ = 0;
  bool finalize_started_ = false;
  uint64_t finalize_start_ = 0;
  bool completion_pending_ = false;
  int32_t product_share_ = 0;
  int32_t ai_share_ = 0;
  int32_t base_ = 0;
  int32_t target_ = 0;
  int32_t displayed_ = 0;
  uint32_t tick_count_ = 0;
  int32_t next_log_step_ = 5;
  uint32_t completion_number_ = 0;
  int32_t helper_result_ = 0;
  bool reboot_required_ = false;
};

}  // namespace kntsetup::installer
