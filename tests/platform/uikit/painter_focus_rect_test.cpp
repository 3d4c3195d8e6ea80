// The focus rectangle of a button without a state image, painted as the kit paints a window: a
// dotted frame as Windows' DrawFocusRect draws it, every other dot inked, each dot on whole
// pixels (a square of them at a larger scale), so that no pixel of the frame is a blend of the
// ink and the button's fill and the dots do not run together into a grey line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "painted_surface.h"
#include "uikit/layout.h"

namespace uikit {
namespace {

constexpr uint32_t kFill = 0xFFFFFFFFu;
constexpr uint32_t kInk = 0xFF1F2937u;

// A button of 100 x 30 layout pixels without text, so that the frame is its only ink.
constexpr const char* kButton = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="120,40"><Font id="0" name="微软雅黑" size="12" default="true"/>
<HorizontalLayout inset="10,5,10,5">
<Button name="button" bkcolor="#FFFFFFFF" textcolor="#FF1F2937"/>
</HorizontalLayout></Window>)";

// The stretch of a line of pixels from its first pixel that is not the fill to its last: the
// lengths of its runs of equal pixels, and how many of its pixels are neither ink nor fill.
struct Runs {
  std::vector<int> lengths;
  int blended = 0;
};

Runs runs_of(const std::vector<uint32_t>& line) {
  Runs runs;
  size_t first = 0, last = line.size();
  while (first < line.size() && line[first] == kFill) ++first;
  while (last > first && line[last - 1] == kFill) --last;
  for (size_t i = first; i < last; ++i) {
    if (line[i] != kInk && line[i] != kFill) ++runs.blended;
    if (i > first && line[i] == line[i - 1]) ++runs.lengths.back();
    else runs.lengths.push_back(1);
  }
  return runs;
}

class FocusRectTest : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    auto document = parse_layout_text(kButton, nullptr);
    ASSERT_TRUE(document) << document.error().message;
    document_ = std::move(*document);
    layout_document(document_, GetParam());
  }

  Control& button() { return *document_.root->find("button"); }

  // The button's pixels along its first row (or column) that is not all fill.
  std::vector<uint32_t> first_inked_line(cairo_surface_t* s, bool row) {
    const Rect r = button().rect();
    const int lines = row ? r.height() : r.width(), length = row ? r.width() : r.height();
    for (int at = 0; at < lines; ++at) {
      std::vector<uint32_t> line;
      bool inked = false;
      for (int i = 0; i < length; ++i) {
        line.push_back(row ? pixel_at(s, r.left + i, r.top + at)
                           : pixel_at(s, r.left + at, r.top + i));
        inked = inked || line.back() != kFill;
      }
      if (inked) return line;
    }
    return {};
  }

  LayoutDocument document_;
};

TEST_P(FocusRectTest, TheFrameInksEveryOtherDotOnWholePixels) {
  button().set_focused_state(true);
  auto surface = paint_document(document_, GetParam());
  const int dot = static_cast<int>(GetParam() + 0.5);
  for (const bool row : {true, false}) {
    SCOPED_TRACE(row ? "the top edge" : "the left edge");
    const Runs runs = runs_of(first_inked_line(surface.get(), row));
    EXPECT_EQ(runs.blended, 0) << "every pixel is the ink or the fill";
    EXPECT_GE(runs.lengths.size(), 15u) << "the edge alternates along its length";
    for (const int length : runs.lengths) EXPECT_EQ(length, dot);
  }
}

TEST_P(FocusRectTest, AButtonWithoutTheFocusHasNoFrame) {
  auto surface = paint_document(document_, GetParam());
  EXPECT_TRUE(first_inked_line(surface.get(), true).empty());
}

INSTANTIATE_TEST_SUITE_P(Scales, FocusRectTest, ::testing::Values(1.0, 1.5, 2.0),
                         [](const auto& info) {
                           return "At" + std::to_string(static_cast<int>(info.param * 100));
                         });

}  // namespace
}  // namespace uikit
