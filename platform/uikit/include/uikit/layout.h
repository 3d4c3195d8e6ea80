// Layout computation: places every control of a tree inside a rectangle of window pixels at a
// display scale. Fixed sizes, paddings, insets, vertical and horizontal runs, tab pages,
// floating controls (pos, floatalign) and the centring attributes.
#pragma once

#include <functional>
#include <string>

#include "uikit/control.h"
#include "uikit/geometry.h"

namespace uikit {

// The width in unscaled pixels that a control's text needs (for "autocalcwidth").
using MeasureText = std::function<int(const Control&)>;

void layout_tree(Control& root, const Rect& area, double scale, const MeasureText& measure = {});

}  // namespace uikit

namespace uikit {
struct LayoutDocument;
// Lays out a whole window document at `scale`, measuring texts with the document's fonts (what
// the window does before it paints; tests use it to find where a control lies).
void layout_document(LayoutDocument& document, double scale);
// The size in window pixels of `text` in the document's `font` at `scale`, wrapped at
// `wrap_width` window pixels (0: not wrapped).
Size measure_text(const LayoutDocument& document, double scale, const std::string& text, int font,
                  int wrap_width);
}  // namespace uikit
