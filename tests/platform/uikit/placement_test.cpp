// Where the kit's windows open: centred after the scale, on their owner, always inside the work
// area, and a scale that steps down when the window would not fit the screen.
#include <gtest/gtest.h>

#include "uikit/placement.h"

namespace uikit {
namespace {

constexpr Rect kScreen{0, 0, 1280, 1024};

TEST(PlacementTest, CentresOnTheOwnerAndKeepsTheWindowInsideTheWorkArea) {
  const struct {
    const char* what;
    Rect on;
    int width, height;
    Rect work_area, placed;
  } cases[] = {
      {"the window at 100 %", kScreen, 600, 460, kScreen, {340, 282, 940, 742}},
      {"the window at 150 %", kScreen, 900, 690, kScreen, {190, 167, 1090, 857}},
      {"the window at 200 %", kScreen, 1200, 920, kScreen, {40, 52, 1240, 972}},
      {"a panel at the top", {0, 80, 1280, 1024}, 1200, 920, {0, 80, 1280, 1024}, {40, 92, 1240, 1012}},
      {"a box on its owner", {100, 50, 700, 510}, 400, 200, kScreen, {200, 180, 600, 380}},
      {"an owner past the right edge", {1000, 600, 1600, 1060}, 400, 200, kScreen,
       {880, 730, 1280, 930}},
      {"an owner past the top-left", {-500, -300, 100, 160}, 400, 200, kScreen,
       {0, 0, 400, 200}},
      {"larger than the work area", kScreen, 1400, 1100, {0, 30, 1280, 1024},
       {0, 30, 1400, 1130}},
      {"a second screen on the right", {1280, 0, 2560, 1024}, 600, 460, {1280, 0, 2560, 1024},
       {1620, 282, 2220, 742}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_window(c.on, c.width, c.height, c.work_area), c.placed) << c.what;
  }
}

TEST(PlacementTest, TheScaleStepsDownOnlyWhenTheWindowWouldNotFit) {
  const struct {
    int dpi, width, height;
    Rect work_area;
    int fitting;
  } cases[] = {
      {192, 600, 460, kScreen, 192},                // 1200 x 920 fits 1280 x 1024
      {192, 600, 460, {0, 0, 1280, 900}, 168},      // 920 high is too tall, 805 fits
      {192, 600, 460, {0, 0, 1024, 768}, 144},      // 900 x 690
      {168, 600, 460, {0, 0, 800, 560}, 96},        // not even 125 % fits
      {144, 600, 460, {0, 0, 400, 300}, 96},        // nothing fits: 100 %
      {144, 600, 460, kScreen, 144},
      {150, 600, 460, kScreen, 150},                // a DPI that fits is kept as it is
      {72, 600, 460, {0, 0, 400, 300}, 72},         // below 96 as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitting_dpi(c.dpi, c.width, c.height, c.work_area), c.fitting)
        << c.dpi << " on " << c.work_area.width() << "x" << c.work_area.height();
  }
}

}  // namespace
}  // namespace uikit
