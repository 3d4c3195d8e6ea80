// What a single-line edit shows: the part of the field its text is drawn in, and the horizontal
// scroll that keeps the caret and the text around it in sight (as a single-line Windows edit
// with automatic horizontal scrolling does). Pure geometry in window pixels.
#pragma once

#include <vector>

#include "uikit/control.h"
#include "uikit/geometry.h"

namespace uikit {

// The field less its text padding, ended a little before a floating sibling that lies over the
// field's right part (a button inside the field, such as a folder button).
Rect edit_text_view(const RichEdit& edit, double scale);

// The scroll for a caret at `caret_x` (from the text's start) of `caret_width`, in a text of
// `text_width` shown through `view_width`: unchanged while the caret shows; past the right edge
// the caret comes to the edge, past the left edge a third of the view before it shows too; never
// more than the text (and caret) need.
int edit_scroll_for_caret(int scroll, int caret_x, int caret_width, int text_width,
                          int view_width);

// The x (from the text's start) of the caret stop at byte `offset`, from stops in the order of
// their offsets: the last stop at or before it (0 when there is none). A binary search.
int caret_stop_x(const std::vector<RichEdit::CaretStop>& stops, size_t offset);

}  // namespace uikit
