/*
 * Drives a progress bar and its label through the installer's stages: a WebView2 check or install
 * stage, an install stage that blends a product share with an AI-tool share, and a failed stage.
 * The event handlers only set stage_, the shares and target_. OnTimer, called repeatedly, adds
 * time-based elastic growth and moves displayed_ toward target_ one step per call. Apart from
 * OnInstallComplete, target_ only changes through std::max, so the bar does not move back. Reset
 * has to run first, since it sets the stage and the start time the WebView2 curve is measured
 * from.
 */
#include "install_progress.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "progress_tables.h"
#include "rjbase/rjbaselog.h"

namespace kntsetup::installer {

// Passes the calling function and line to log(), which sends them to the injected sink when there
// is one.
#define PROGRESS_LOG(...) log(__func__, __LINE__, fmt::format(__VA_ARGS__))

std::string ProgressText(int32_t value) { return fmt::format("安装中...  ({}％)", value); }

InstallProgress::InstallProgress(ProgressDisplay& display, LogLine log)
    : display_(display), log_(std::move(log)) {}

// Uses the platform clock's steady time in milliseconds, so the elapsed times fed to the elastic
// curves do not follow wall-clock changes.
uint64_t InstallProgress::now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   platform::clock().steady_now().time_since_epoch())
                                   .count());
}

// When a LogLine sink was given, it takes every line. Otherwise the line goes to the base log with
// a function and line prefix.
void InstallProgress::log(const char* function, int line, const std::string& text) const {
  if (log_) {
    log_(function, line, text);
    return;
  }
  rjbase::LogInfo("[dlginstall {}: {}] {}", function, line, text);
}

// Starts a run at the WebView2 check stage, with all shares and bar positions at 0. A
// next_log_step_ of 5 makes the bar get logged at each multiple of 5.
void InstallProgress::Reset() {
  stage_ = kStageWebView2Check;
  install_start_ = now_ms();
  main_done_ = ai_done_ = ai_elastic_on_ = finalize_started_ = completion_pending_ = false;
  ai_elastic_start_ = finalize_start_ = 0;
  product_share_ = ai_share_ = base_ = target_ = displayed_ = 0;
  tick_count_ = 0;
  next_log_step_ = 5;
  completion_number_ = 0;
  helper_result_ = 0;
  reboot_required_ = false;
}

void InstallProgress::UpdateInstallStage(int32_t stage) {
  stage_ = stage;
  // Recalculating before the text update lets the switch to the install stage raise target_ at
  // once. The label is refreshed for the three active stages but not for the failed stage.
  if (display_.has_label()) {
    if (stage == kStageInstall) RecalculateInstallProgress();
    if (stage == kStageWebView2Check || stage == kStageWebView2Install || stage == kStageInstall) {
      UpdateProgressText();
    }
  }
  if (display_.has_progress()) {
    PROGRESS_LOG("[Progress] stage={} value={}", stage, display_.progress_value());
  }
}

void InstallProgress::RecalculateInstallProgress() {
  if (stage_ != kStageInstall) return;
  // The product share weighs 35 and the AI share 65, and the blend fills the range from base_ to
  // 85 using integer division. Example: with base_=20, product_share_=50 and ai_share_=10, the
  // blend is (1750+650)/100=24, then 65*24/100=15, so v=35.
  int32_t v = base_ + (85 - base_) * ((product_share_ * 35 + ai_share_ * 65) / 100) / 100;
  // Once both parts are done, the part above 85 comes from the finalize curve. That curve is timed
  // from the first call that sees both done, and it has a floor of 88.
  if (main_done_ && ai_done_) {
    if (!finalize_started_) {
      finalize_started_ = true;
      finalize_start_ = now_ms();
      platform::dialogs::debug_output("[Install] finalize UI elastic progress started.");
      PROGRESS_LOG("[Progress] finalize_start base={} displayed={} corvanta={} ai_tool={}", base_,
                   displayed_, product_share_, ai_share_);
    }
    v = std::max(88, FinalizeElasticProgressAt(now_ms() - finalize_start_));
  }
  // The std::max keeps target_ where it is when the blend comes out lower than a value already
  // reached.
  target_ = std::max(target_, v);
}

// In the WebView2 stages the target follows a curve of the time since Reset. In the install stage,
// every third tick adds one product percent while the main install runs. That share stops at 90,
// so only OnMainInstallDone brings it to 100. The failed stage only counts ticks and keeps moving
// the bar toward the target it already has.
void InstallProgress::OnTimer() {
  if (stage_ == kStageWebView2Check || stage_ == kStageWebView2Install) {
    target_ = std::max(target_, WebView2ElasticProgressAt(now_ms() - install_start_));
  } else if (stage_ == kStageInstall || stage_ == kStageFailed) {
    ++tick_count_;
    if (stage_ == kStageInstall) {
      if (!main_done_ && tick_count_ % 3 == 0 && product_share_ < 90) ++product_share_;
      // The AI curve is timed from the first helper report in stage 4. A curve value is taken only
      // when it passes the share already reported.
      if (ai_elastic_on_ && !ai_done_) {
        const uint64_t elapsed = now_ms() - ai_elastic_start_;
        const int32_t s = AiToolElasticProgressAt(elapsed);
        if (s > ai_share_) {
          ai_share_ = s;
          platform::dialogs::debug_output(fmt::format(
              "[AiToolInstall] non-standard UI elastic progress={} elapsedMs={}.", s, elapsed));
        }
      }
      RecalculateInstallProgress();
    }
  }
  AdvanceInstallProgress();
}

void InstallProgress::AdvanceInstallProgress() {
  if (!display_.has_progress()) return;
  if (displayed_ < target_) {
    const int32_t gap = target_ - displayed_;
    // The bar normally moves 1 per tick. With completion pending, each step is a tenth of the gap
    // rounded up: a gap of 60 gives (60+9)/10=6, and a gap of 5 gives 1.
    const int32_t step = completion_pending_ ? std::max(1, (gap + 9) / 10) : 1;
    displayed_ += std::min(step, gap);
    SetProgressValue(displayed_);
    // The log fires at most once per advance and then raises next_log_step_ by only 5. After a
    // jump over several multiples, for example from 4 to 12, the following ticks log again until
    // the threshold catches up.
    if (displayed_ >= next_log_step_ && next_log_step_ <= 100) {
      PROGRESS_LOG("[Progress] value={} target={} pending={}", displayed_, target_,
                   completion_pending_);
      next_log_step_ += 5;
    }
    UpdateProgressText();
  }
  if (completion_pending_ && displayed_ >= 100) {
    completion_pending_ = false;
    display_.show_complete_view(completion_number_);
  }
}

void InstallProgress::SetProgressValue(int32_t value) {
  if (!display_.has_progress()) return;
  // The value is clamped to the control's own range. displayed_ itself is not clamped.
  display_.set_progress_value(std::clamp(value, 0, display_.progress_maximum()));
}

void InstallProgress::UpdateProgressText() {
  if (!display_.has_label()) return;
  // The label shows the control's value rather than displayed_, so after clamping it matches what
  // the bar shows.
  display_.set_label_text(ProgressText(display_.has_progress() ? display_.progress_value() : 0));
}

void InstallProgress::OnWebView2Progress(uint64_t value) {
  // The value is used directly as the stage number. Any value other than 0 or 1 is ignored.
  if (value == 0 || value == 1) UpdateInstallStage(static_cast<int32_t>(value));
}

void InstallProgress::OnWebView2Ready() {
  // The install blend starts from the bar's current position, so the bar carries on from the
  // WebView2 part instead of dropping back.
  base_ = displayed_;
  PROGRESS_LOG("[Progress] webview2_ready base={} displayed={}", base_, displayed_);
  UpdateInstallStage(kStageInstall);
}

void InstallProgress::OnMainInstallDone() {
  main_done_ = true;
  product_share_ = 100;
  PROGRESS_LOG("[Progress] main_install_done corvanta=100 displayed={}", displayed_);
  RecalculateInstallProgress();
}

void InstallProgress::OnAiToolProgress(int32_t helper_stage, int32_t percent) {
  if (stage_ != kStageInstall) return;
  // Helper stage 4 switches the time-based AI curve on until it reports 100. The reported percent
  // is still mapped and can only raise ai_share_.
  if (helper_stage == 4) {
    if (percent >= 100) {
      ai_elastic_on_ = false;
    } else if (!ai_elastic_on_) {
      ai_elastic_on_ = true;
      ai_elastic_start_ = now_ms();
      platform::dialogs::debug_output("[AiToolInstall] non-standard UI elastic progress started.");
    }
  }
  ai_share_ = std::max(ai_share_, MapAiToolStageProgress(helper_stage, percent));
  RecalculateInstallProgress();
}

// Stores the helper's result and reboot flag, and sets the AI share to 100. With the main install
// done as well, this starts the finalize curve.
void InstallProgress::OnAiToolDone(bool reboot_required, int32_t helper_result) {
  if (stage_ != kStageInstall) return;
  ai_done_ = true;
  helper_result_ = helper_result;
  reboot_required_ = reboot_required;
  ai_elastic_on_ = false;
  ai_share_ = 100;
  RecalculateInstallProgress();
}

void InstallProgress::OnInstallComplete(uint32_t completion_number) {
  completion_number_ = completion_number;
  completion_pending_ = true;
  // Aims the bar at the control's maximum, or 100 without a control. AdvanceInstallProgress then
  // takes the larger completion steps.
  target_ = display_.has_progress() ? display_.progress_maximum() : 100;
  PROGRESS_LOG("[Progress] install_complete_pending displayed={} target={}", displayed_, target_);
  AdvanceInstallProgress();
}

// Only the stage changes. OnTimer keeps moving displayed_ toward the target already set.
void InstallProgress::OnFailure() { stage_ = kStageFailed; }

}  // namespace kntsetup::installer
