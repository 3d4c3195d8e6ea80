// A single line too long for its control: with "endellipsis" the painter ends it with an ellipsis
// inside the control (three dots, low and short), without it the line is cut at the edge.
#include <algorithm>
#include <map>

#include <cairo.h>
#include <gmock/gmock.h>

#include "uikit/images.h"
#include "uikit/painter.h"

namespace uikit {
namespace {

constexpr double kScale = 2.0;
constexpr Rect kBox{10, 4, 170, 60};

struct Ink {
  int rightmost = -1;
  int tallest_near_end = 0;  // the tallest column of ink among the last few inked columns
};

// Paints `text` into kBox as a left-aligned label and reads back where the ink lies.
Ink paint(const std::string& text, bool ellipsis) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 240, 64);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  ImageStore images(nullptr);
  const std::map<int, Font> fonts;
  Painter painter(cr, images, fonts, 0, kScale);
  Label label;
  label.set_attribute("align", "left");
  label.set_attribute("endellipsis", ellipsis ? "true" : "false");
  painter.draw_text(label, text, kBox, -1, 0xFF000000u);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const auto inked = [&](int x, int y) {
    const uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
    return ((p >> 8) & 0xFF) < 128;
  };
  const auto column_height = [&](int x) {
    int top = -1, bottom = -1;
    for (int y = 0; y < 64; ++y) {
      if (!inked(x, y)) continue;
      if (top < 0) top = y;
      bottom = y;
    }
    return top < 0 ? 0 : bottom - top + 1;
  };
  Ink ink;
  for (int x = 0; x < 240; ++x) {
    if (column_height(x) > 0) ink.rightmost = x;
  }
  for (int x = std::max(0, ink.rightmost - 6); x <= ink.rightmost && ink.rightmost >= 0; ++x) {
    ink.tallest_near_end = std::max(ink.tallest_near_end, column_height(x));
  }
  cairo_surface_destroy(surface);
  return ink;
}

// Letters that are one tall stroke each, so that any cut shows a tall column of ink.
const std::string kLongName(80, 'l');

TEST(TextEllipsisTest, ALongLineEndsWithAnEllipsisInsideTheControl) {
  const Ink elided = paint(kLongName, true);
  ASSERT_GE(elided.rightmost, 0) << "the text is drawn";
  EXPECT_LT(elided.rightmost, kBox.right) << "inside the control";
  // The last marks are the dots of the ellipsis, not the tall strokes of a cut letter.
  EXPECT_LE(elided.tallest_near_end, static_cast<int>(4 * kScale));
}

TEST(TextEllipsisTest, WithoutTheAttributeTheLineIsCutAtTheEdge) {
  const Ink cut = paint(kLongName, false);
  EXPECT_EQ(cut.rightmost, kBox.right - 1) << "the letters run to the edge";
  EXPECT_GT(cut.tallest_near_end, static_cast<int>(6 * kScale)) << "a cut letter's stroke";
}

TEST(TextEllipsisTest, AShortLineIsLeftWhole) {
  const Ink whole = paint("lll", true);
  const Ink plain = paint("lll", false);
  EXPECT_EQ(whole.rightmost, plain.rightmost);
  EXPECT_EQ(whole.tallest_near_end, plain.tallest_near_end);
}

}  // namespace
}  // namespace uikit
