/*
 * Works out the area where an edit field's text is drawn, the scroll that keeps its caret in view,
 * and a caret's x from the laid-out stops. edit_text_view shrinks the field's rect by its scaled
 * padding. It then pulls the right side in ahead of any visible floating sibling that overlaps the
 * field. edit_scroll_for_caret works against that view's width, and caret_stop_x reads the
 * offset-sorted stops that EditLayout builds.
 */
#include "uikit/edit_view.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace uikit {
namespace {

// The gap left between the text and a control lying over the field.
constexpr int kGapBeforeOverlay = 4;

bool overlaps(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

Rect edit_text_view(const RichEdit& edit, double scale) {
  const Rect r = edit.rect();
  const Rect pad = edit.text_padding().scaled(scale);
  Rect view{r.left + pad.left, r.top + pad.top, r.right - pad.right, r.bottom - pad.bottom};
  if (const Control* parent = edit.parent()) {
    const int gap = static_cast<int>(std::lround(kGapBeforeOverlay * scale));
    for (const auto& sibling : parent->children()) {
      const Rect s = sibling->rect();
      if (sibling.get() == &edit || !sibling->floating() || !sibling->visible() || s.empty()) {
        continue;
      }
      // Only an overlay that starts right of the text's left edge cuts it. For a field spanning
      // 0..200 with no padding at scale 1 and an overlay at left 170, right becomes 166.
      if (overlaps(s, r) && s.left > view.left) view.right = std::min(view.right, s.left - gap);
    }
  }
  // Overlays can push right past left, so this keeps the width at zero rather than negative.
  view.right = std::max(view.left, view.right);
  return view;
}

int edit_scroll_for_caret(int scroll, int caret_x, int caret_width, int text_width,
                          int view_width) {
  const int caret_right = caret_x + caret_width;
  // Room for the caret after the last character belongs to the text.
  const int most = std::max(text_width, caret_x) + caret_width - view_width;
  // A stale scroll past the end is pulled back first. With text 500, caret at 500, caret width 2
  // and view 200, the most is 302.
  scroll = std::clamp(scroll, 0, std::max(0, most));
  // The caret is placed a third into the view rather than at its edge. With caret 250, view 300
  // and scroll 400, the result is 150.
  if (caret_x < scroll) return std::max(0, caret_x - view_width / 3);
  if (caret_right > scroll + view_width) return caret_right - view_width;
  return scroll;
}

int caret_stop_x(const std::vector<RichEdit::CaretStop>& stops, size_t offset) {
  const auto after = std::upper_bound(
      stops.begin(), stops.end(), offset,
      [](size_t at, const RichEdit::CaretStop& stop) { return at < stop.offset; });
  // The stop before upper_bound's result is the last stop at or before the offset, so an offset
  // inside a multi-byte character gets its character's x. An offset before every stop gives 0.
  return after == stops.begin() ? 0 : std::prev(after)->x;
}

}  // namespace uikit
