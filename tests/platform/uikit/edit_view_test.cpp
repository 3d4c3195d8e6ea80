// A single-line edit with a long text: it scrolls so that the caret and the text before it stay in
// sight, and its text stops before a button laid over the field (the folder button).
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "painted_surface.h"
#include "uikit/edit_view.h"
#include "uikit/layout.h"

namespace uikit {
namespace {

// Each case starts from a scroll and a caret x and expects a new scroll in a view 300 wide. For a
// caret at 450 the expected scroll is 151, so the caret lands at 450 - 151 = 299, the view's last
// column. When the caret moves left past the edge to 120, the scroll becomes 120 - 300 / 3 = 20,
// which leaves a third of the view before the caret.
TEST(EditScrollTest, KeepsTheCaretInSight) {
  const struct {
    const char* what;
    int scroll, caret_x, text_width, scrolled;
  } cases[] = {
      {"a text that fits does not scroll", 0, 120, 120, 0},
      {"typing past the right edge brings the caret to the edge", 0, 450, 450, 151},
      {"moving left inside the view keeps the scroll", 151, 200, 450, 151},
      {"moving left past the edge shows a third of the view before the caret", 151, 120, 450, 20},
      {"Home goes back to the start", 151, 0, 450, 0},
      {"End shows the end", 0, 900, 900, 601},
      {"a shorter text takes back the scroll it no longer needs", 601, 500, 500, 201},
      {"a text cleared to nothing", 601, 0, 0, 0},
  };
  // The same view width of 300 and the same third argument of 1 hold for every case, so only the
  // scroll, the caret and the text width vary.
  for (const auto& c : cases) {
    EXPECT_EQ(edit_scroll_for_caret(c.scroll, c.caret_x, 1, c.text_width, 300), c.scrolled)
        << c.what;
  }
}

// Each stop pairs a text offset with an x. An offset with no stop of its own, such as 2, takes the
// x of the last stop before it (7). An offset past the last stop, such as 9, takes 22. With no
// stops at all the result is 0.
TEST(CaretStopTest, TheStopAtAnOffsetOrTheLastBeforeIt) {
  const std::vector<RichEdit::CaretStop> stops = {{0, 0}, {1, 7}, {3, 15}, {4, 22}};
  const struct {
    size_t offset;
    int x;
  } cases[] = {{0, 0}, {1, 7}, {2, 7}, {3, 15}, {4, 22}, {9, 22}};
  for (const auto& c : cases) EXPECT_EQ(caret_stop_x(stops, c.offset), c.x) << c.offset;
  EXPECT_EQ(caret_stop_x({}, 3), 0) << "no stops";
}

// The edit fills a row 500 wide with a left text padding of 15. The 38-wide button floats at the
// row's right, over the edit itself rather than beside it.
constexpr const char* kField = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="540,60"><Font id="0" name="微软雅黑" size="12" default="true"/>
<HorizontalLayout inset="20,13,20,13">
<HorizontalLayout width="500" height="34">
<RichEdit name="edit" textpadding="15,8,0,8" align="left" textcolor="#FF1F2937" bkcolor="#FFFFFFFF"/>
<Button name="button" float="true" floatalign="right,vcenter" pos="0,0,38,34" width="38" height="34" bkcolor="#FF3643FF"/>
</HorizontalLayout></HorizontalLayout></Window>)";

// The parameter is the display scale. Every rect and padding in the tests below is checked at that
// scale.
class EditPaintTest : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    auto document = parse_layout_text(kField, nullptr);
    ASSERT_TRUE(document) << document.error().message;
    document_ = std::move(*document);
    layout_document(document_, GetParam());
  }
  // The cast depends on kField declaring the control named "edit" as a RichEdit.
  RichEdit& edit() { return static_cast<RichEdit&>(*document_.root->find("edit")); }
  Rect button() { return document_.root->find("button")->rect(); }

  // Paints the window as the kit does and returns it.
  PaintedSurface paint() { return paint_document(document_, GetParam()); }

  // The x of the caret: a column in the text colour through the whole text height.
  int caret_column(cairo_surface_t* s, int from, int to) {
    // The caret is the first column from `from` up to, but not including, `to` whose pixels all
    // hold the text colour. Only rows inside the edit's scaled vertical padding are checked. The
    // result is -1 when no column matches.
    const Rect r = edit().rect();
    const Rect pad = edit().text_padding().scaled(GetParam());
    for (int x = from; x < to; ++x) {
      bool whole = true;
      for (int y = r.top + pad.top; y < r.bottom - pad.bottom && whole; ++y) {
        whole = pixel_at(s, x, y) == 0xFF1F2937u;
      }
      if (whole) return x;
    }
    return -1;
  }

  LayoutDocument document_;
};

// The path is far wider than the field, so the edit has to scroll for its end and the caret to
// show before the button.
TEST_P(EditPaintTest, ALongFolderScrollsSoTheCaretShowsBeforeTheButton) {
  edit().set_text("D:\\Program Files\\Corvanta Tools\\Very Long Folder Name\\Another Level\\"
                  "Corvanta\\Installation Target Folder");
  edit().set_focused_state(true);
  auto surface = paint();
  const int caret = caret_column(surface.get(), edit().rect().left, button().left);
  ASSERT_GE(caret, 0) << "the caret shows left of the folder button";
  // The caret must lie within 12 scaled pixels left of the button, which shows that the view ends
  // just before the button.
  EXPECT_GT(caret, button().left - static_cast<int>(12 * GetParam()))
      << "the caret at the end of the text, near the button";
  // Any non-white pixel in the 40 scaled columns before the caret counts as drawn text.
  int dark = 0;
  const Rect r = edit().rect();
  for (int x = caret - static_cast<int>(40 * GetParam()); x < caret; ++x) {
    for (int y = r.top; y < r.bottom; ++y) dark += pixel_at(surface.get(), x, y) != 0xFFFFFFFFu;
  }
  EXPECT_GT(dark, 0) << "the end of the text shows before the caret";

  // Home brings back the start, and the caret with it.
  ASSERT_TRUE(edit().key((1 << 30) | 74, 0));
  surface = paint();
  const Rect pad = edit().text_padding().scaled(GetParam());
  // After Home the scroll is back to 0, so the caret sits at the edit's left plus its scaled left
  // padding.
  EXPECT_EQ(caret_column(surface.get(), r.left, button().left), r.left + pad.left);
}

TEST_P(EditPaintTest, TheTextViewEndsBeforeTheButtonLaidOverTheField) {
  const Rect view = edit_text_view(edit(), GetParam());
  const Rect r = edit().rect();
  // The view starts after the padding of 15, rounded at scales such as 1.5. It ends before the
  // button, at most 6 scaled pixels short of it.
  EXPECT_EQ(view.left, r.left + static_cast<int>(std::lround(15 * GetParam())));
  EXPECT_LT(view.right, button().left);
  EXPECT_GE(view.right, button().left - static_cast<int>(std::lround(6 * GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Scales, EditPaintTest, ::testing::Values(1.0, 1.5, 2.0),
                         [](const auto& info) {
                           // The suite names come out as At100, At150 and At200.
                           return "At" + std::to_string(static_cast<int>(info.param * 100));
                         });

}  // namespace
}  // namespace uikit
