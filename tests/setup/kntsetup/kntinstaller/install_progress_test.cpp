/*
 * Drives InstallProgress with a fake clock and a recording display, and checks the elastic time
 * tables and the stage-to-share mapping it reads. Each 100 ms tick moves the fake clock and then
 * calls OnTimer, so elapsed time and ticks stay in step. Events such as OnWebView2Ready,
 * OnMainInstallDone, OnAiToolProgress and OnAiToolDone raise the shares that make up the target,
 * and the displayed value walks toward it. Log text reaches the fixture's lines_ through the sink
 * given to the constructor, and completion catches up to 100 before the complete view is shown
 * once.
 */
#include "install_progress.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "progress_tables.h"
#include "support/fake_clock.h"

namespace kntsetup::installer::test {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The progress control, the percent label and the completion view of a window, as values.
class RecordingDisplay final : public ProgressDisplay {
 public:
  bool has_progress() const override { return true; }
  // A maximum of 100 makes the control's value the same number as the percent the tests check.
  int32_t progress_maximum() const override { return 100; }
  int32_t progress_value() const override { return value; }
  void set_progress_value(int32_t v) override { value = v; }
  bool has_label() const override { return true; }
  void set_label_text(const std::string& text) override { label = text; }
  // Each call is kept, so a test can prove the complete view was shown just once and with which
  // number.
  void show_complete_view(uint32_t number) override { completions.push_back(number); }

  int32_t value = 0;
  std::string label;
  std::vector<uint32_t> completions;
};

class InstallProgressTest : public ::testing::Test {
 protected:
  // progress_ is declared last, and members are built in declaration order, so the fake clock, the
  // display and the line vector all exist before it takes them.
  InstallProgressTest()
      : progress_(display_, [this](const char*, int, const std::string& text) {
          lines_.push_back(text);
        }) {
    progress_.Reset();
  }

  // Ticks the 100 ms timer `count` times, moving the fake clock with it.
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      // The clock moves before OnTimer, so the tick sees the new time: 25 ticks read as 2.5 s
      // elapsed.
      clock_->advance(milliseconds(100));
      progress_.OnTimer();
    }
  }
  std::vector<std::string> value_lines() const {
    std::vector<std::string> found;
    for (const auto& line : lines_) {
      // Only the display's value lines are kept, so tests can count them apart from other lines
      // such as finalize_start.
      if (line.starts_with("[Progress] value=")) found.push_back(line);
    }
    return found;
  }

  knt::test::ScopedFakeClock clock_;
  RecordingDisplay display_;
  std::vector<std::string> lines_;
  InstallProgress progress_;
};

struct TableCase {
  const char* name;
  int32_t (*table)(uint64_t);
  uint64_t elapsed_ms;
  int32_t percent;
};

// Between points the value is interpolated and truncated (17.5 s gives 5 on the WebView2 table),
// and past its last point each table keeps that point's value: 35, 97 or 98.
TEST(ProgressTablesTest, LookUpInterpolatesTruncatingAndHoldsTheLastPoint) {
  const TableCase cases[] = {
      {"webview2 at 0", WebView2ElasticProgressAt, 0, 0},
      {"webview2 at 2.5 s", WebView2ElasticProgressAt, 2500, 1},
      {"webview2 at a point", WebView2ElasticProgressAt, 5000, 3},
      {"webview2 between points", WebView2ElasticProgressAt, 17500, 5},
      {"webview2 at 600 s", WebView2ElasticProgressAt, 600000, 35},
      {"webview2 beyond", WebView2ElasticProgressAt, 3600000, 35},
      {"finalize at 0", FinalizeElasticProgressAt, 0, 88},
      {"finalize at 140 s", FinalizeElasticProgressAt, 140000, 97},
      {"finalize beyond", FinalizeElasticProgressAt, 900000, 97},
      {"finalize between", FinalizeElasticProgressAt, 8500, 89},
      {"ai elastic at 0", AiToolElasticProgressAt, 0, 80},
      {"ai elastic at 17.5 s", AiToolElasticProgressAt, 17500, 85},
      {"ai elastic beyond", AiToolElasticProgressAt, 120001, 98},
  };
  for (const auto& c : cases) EXPECT_EQ(c.table(c.elapsed_ms), c.percent) << c.name;
}

TEST(ProgressTablesTest, HelperStagesMapToShares) {
  const struct {
    int32_t stage, percent, share;
  } cases[] = {{0, 0, 5},   {0, 50, 35},  {0, 100, 65}, {0, 150, 65}, {0, -5, 5},
               {1, 30, 70}, {2, 99, 75},  {3, 0, 76},   {3, 100, 95}, {3, 50, 85},
               {4, 10, 80}, {5, 50, 0},   {-1, 50, 0}};
  // Stage 0 spreads 0..100 over 5..65 (50 gives 35) and clamps outside it; stage 3 spreads it over
  // 76..95, where 50 gives 85 after truncation; a stage outside 0..4 gives 0.
  for (const auto& c : cases) {
    EXPECT_EQ(MapAiToolStageProgress(c.stage, c.percent), c.share)
        << "stage " << c.stage << " percent " << c.percent;
  }
}

TEST_F(InstallProgressTest, TheWebView2PhaseFollowsElapsedTime) {
  tick(25);  // 2.5 s
  EXPECT_EQ(progress_.target(), 1);
  EXPECT_EQ(display_.value, 1);
  EXPECT_EQ(display_.label, "安装中...  (1％)");
  // Ten minutes pass in a single tick, so the target reaches the table's cap of 35 at once.
  clock_->advance(milliseconds(600000));
  progress_.OnTimer();
  EXPECT_EQ(progress_.target(), 35);
  // The display walks one point a tick toward it.
  EXPECT_EQ(progress_.displayed(), 2);
}

TEST_F(InstallProgressTest, HelperLinesRaiseTheShareButNeverLowerIt) {
  progress_.OnWebView2Ready();
  progress_.OnAiToolProgress(0, 50);
  EXPECT_EQ(progress_.ai_share(), 35);
  progress_.OnAiToolProgress(3, 100);
  EXPECT_EQ(progress_.ai_share(), 95);
  // A later stage with a lower share leaves it at 95.
  progress_.OnAiToolProgress(4, 10);
  EXPECT_EQ(progress_.ai_share(), 95);
  EXPECT_TRUE(progress_.ai_elastic());
}

TEST_F(InstallProgressTest, AiToolLinesOutsideTheInstallStageAreIgnored) {
  // Before OnWebView2Ready the install stage has not begun, so both the progress line and the done
  // line are dropped.
  progress_.OnAiToolProgress(3, 100);
  progress_.OnAiToolDone(false, 0);
  EXPECT_EQ(progress_.ai_share(), 0);
  EXPECT_FALSE(progress_.ai_done());
}

TEST_F(InstallProgressTest, TheBlendFillsTheRoomBetweenBaseAnd85) {
  progress_.set_base_for_testing(20);
  progress_.UpdateInstallStage(kStageInstall);
  progress_.set_shares_for_testing(100, 0);
  // The room is 85 - 20 = 65; a full product share with no helper share adds 65 * 35 / 100 = 22
  // after truncation, giving 42.
  progress_.RecalculateInstallProgress();
  EXPECT_EQ(progress_.target(), 42);
}

TEST_F(InstallProgressTest, BothInstallsDoneJumpToTheFinalCurve) {
  progress_.OnWebView2Ready();
  progress_.OnMainInstallDone();
  EXPECT_EQ(progress_.target(), 29);  // 0 + 85 * 35 / 100
  // A done line with true also sets reboot_required, and with the main install already done the
  // finalize curve starts at its first point, 88.
  progress_.OnAiToolDone(true, 0);
  EXPECT_TRUE(progress_.finalize_started());
  EXPECT_EQ(progress_.target(), 88);
  EXPECT_TRUE(progress_.reboot_required());
  clock_->advance(milliseconds(140000));
  tick();
  EXPECT_EQ(progress_.target(), 97);
  EXPECT_THAT(lines_, ::testing::Contains(HasSubstr("[Progress] finalize_start base=0")));
}

TEST_F(InstallProgressTest, TheProductShareCreepsEvery300MsUpTo90) {
  progress_.OnWebView2Ready();
  // Nine ticks are 900 ms, three steps of 300 ms, so the share is 3; the creep stops at 90, and
  // only the main install's end gives 100.
  tick(9);
  EXPECT_EQ(progress_.product_share(), 3);
  tick(3000);
  EXPECT_EQ(progress_.product_share(), 90);
  progress_.OnMainInstallDone();
  EXPECT_EQ(progress_.product_share(), 100);
}

TEST_F(InstallProgressTest, TheHelperInstallStageRunsOnTheElasticTable) {
  progress_.OnWebView2Ready();
  // Stage 4 moves the helper share onto the elastic table, which starts at 80; 25 s later it reads
  // 87.
  progress_.OnAiToolProgress(4, 0);
  EXPECT_EQ(progress_.ai_share(), 80);
  clock_->advance(milliseconds(25000));
  progress_.OnTimer();
  EXPECT_EQ(progress_.ai_share(), 87);
  // Stage 4 at 100 % ends the elastic phase without marking the tool done.
  progress_.OnAiToolProgress(4, 100);
  EXPECT_FALSE(progress_.ai_elastic());
  EXPECT_FALSE(progress_.ai_done());
  // Once the elastic phase has ended, the share stays at 87 however much time passes.
  clock_->advance(milliseconds(60000));
  progress_.OnTimer();
  EXPECT_EQ(progress_.ai_share(), 87);
}

TEST_F(InstallProgressTest, CompletionCatchesUpByATenthOfTheGap) {
  const struct {
    int32_t from;
    std::vector<int32_t> course;
  } cases[] = {{90, {91, 92, 93}}, {40, {46, 52, 57}}};
  for (const auto& c : cases) {
    progress_.Reset();
    progress_.set_displayed_for_testing(c.from);
    progress_.OnInstallComplete(0);  // advances once right away
    std::vector<int32_t> seen{progress_.displayed()};
    tick();
    seen.push_back(progress_.displayed());
    tick();
    seen.push_back(progress_.displayed());
    EXPECT_EQ(seen, c.course) << "from " << c.from;
  }
}

TEST_F(InstallProgressTest, CompletionShowsTheCompleteViewOnceAt100) {
  progress_.set_displayed_for_testing(95);
  progress_.OnInstallComplete(7);
  // From 95, ten ticks are more than enough to reach 100, and the view is shown once with the
  // number given to OnInstallComplete.
  tick(10);
  EXPECT_EQ(display_.value, 100);
  EXPECT_EQ(display_.label, "安装中...  (100％)");
  EXPECT_THAT(display_.completions, ElementsAre(7u));
  EXPECT_FALSE(progress_.completion_pending());
}

TEST_F(InstallProgressTest, AtMostOneValueLineATick) {
  progress_.set_displayed_for_testing(40);
  progress_.OnInstallComplete(0);  // 40 -> 46 passes 5..45 at once
  // The jump writes only one line, which carries the new value and the target.
  EXPECT_THAT(value_lines(), ElementsAre("[Progress] value=46 target=100 pending=true"));
  tick();  // 52: the next step is 10
  EXPECT_EQ(value_lines().size(), 2u);
  tick(40);
  // Steps 5 .. 100 in fives: twenty lines, never two in one tick.
  EXPECT_EQ(value_lines().size(), 20u);
  EXPECT_EQ(value_lines().back(), "[Progress] value=100 target=100 pending=true");
}

TEST_F(InstallProgressTest, AFailureStopsTheTableButTicksStillCount) {
  tick(10);
  const int32_t before = progress_.target();
  // After the failure the table no longer raises the target, even ten minutes later, while the
  // stage reads failed.
  progress_.OnFailure();
  clock_->advance(milliseconds(600000));
  tick();
  EXPECT_EQ(progress_.stage(), kStageFailed);
  EXPECT_EQ(progress_.target(), before);
}

}  // namespace
}  // namespace kntsetup::installer::test
