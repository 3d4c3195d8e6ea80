// A message box grows with its text: it wraps at a readable width, leaves room for the icon and
// the buttons, follows the display scale and stays within the work area.
#include <cmath>

#include <gtest/gtest.h>

#include "uikit/box_layout.h"

namespace uikit {
namespace {

// Text of `chars` characters, each 13 x 17 layout pixels, broken into lines at the wrap width.
MeasureWrapped fixed_pitch(int chars, double scale) {
  return [chars, scale](int wrap) {
    const int char_width = static_cast<int>(std::lround(13 * scale));
    const int line_height = static_cast<int>(std::lround(17 * scale));
    const int per_line = std::max(1, wrap / char_width);
    const int lines = (chars + per_line - 1) / per_line;
    return Size{std::min(chars, per_line) * char_width, lines * line_height};
  };
}

TEST(MessageBoxSizeTest, GrowsWithItsTextWithinTheWorkArea) {
  const Rect screen{0, 0, 1280, 1024};
  const struct {
    const char* what;
    int chars;
    double scale;
    BoxParts parts;
    Rect work_area;
    Size size;
  } cases[] = {
      {"a short text keeps the smallest box", 10, 1.0, {true, 1}, screen, {360, 160}},
      {"a long text wraps into three lines", 80, 1.0, {true, 1}, screen, {520, 164}},
      {"the same at 200 %", 80, 2.0, {true, 1}, screen, {519, 164}},
      {"a narrow work area wraps sooner", 80, 2.0, {true, 1}, {0, 0, 800, 600}, {389, 181}},
      {"a text taller than the screen", 5000, 1.0, {false, 1}, screen, {458, 1024}},
      {"three buttons at 150 %", 5, 1.5, {false, 3}, screen, {360, 131}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_box_size(fixed_pitch(c.chars, c.scale), c.parts, c.scale, c.work_area),
              c.size)
        << c.what;
  }
}

TEST(MessageBoxSizeTest, TheWrappedTextFitsBesideTheIconAndAboveTheButtons) {
  namespace m = box_metrics;
  for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
    Size text;
    const MeasureWrapped measure = [&](int wrap) { return text = fixed_pitch(120, scale)(wrap); };
    const Size box = message_box_size(measure, {true, 2}, scale, {0, 0, 1280, 1024});
    // The text column as the window draws it: the box less the icon and the text padding.
    const int column = static_cast<int>(std::lround(box.width * scale)) -
                       static_cast<int>(std::lround((m::kIconLeft + m::kIconSize) * scale)) -
                       static_cast<int>(std::lround(m::kTextPadding.left * scale)) -
                       static_cast<int>(std::lround(m::kTextPadding.right * scale));
    EXPECT_GE(column, text.width) << scale;
    EXPECT_EQ(fixed_pitch(120, scale)(column).height, text.height)
        << "drawn in its column the text breaks into the lines measured, at " << scale;
    const int body = static_cast<int>(std::lround(
        (box.height - m::kCaptionHeight - m::kButtonRowHeight - m::kTextPadding.top -
         m::kTextPadding.bottom) * scale));
    EXPECT_GE(body, text.height) << scale;
  }
}

}  // namespace
}  // namespace uikit
