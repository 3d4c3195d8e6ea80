// The size of a message box from its text: the text wraps at a readable width, the box grows to
// hold it with its icon and button row, and never outgrows the screen's work area. Pure geometry
// over a text measure, so that it is tested without a display.
#pragma once

#include <functional>

#include "uikit/geometry.h"

namespace uikit {

// The box's parts in layout pixels (100 % scale); the box's XML is written from the same values.
namespace box_metrics {
inline constexpr int kCaptionHeight = 36;
inline constexpr int kButtonRowHeight = 52;
inline constexpr int kButtonWidth = 88;
inline constexpr int kButtonHeight = 30;
inline constexpr int kButtonGap = 8;
inline constexpr Rect kButtonRowInset{16, 8, 16, 14};
inline constexpr int kIconSize = 40;
inline constexpr int kIconLeft = 22;
inline constexpr int kIconTop = 16;
inline constexpr Rect kTextPadding{16, 12, 24, 12};
// Where a long text wraps, and the narrowest wrap a small work area may force.
inline constexpr int kWrapWidth = 420;
inline constexpr int kMinWrapWidth = 120;
inline constexpr int kMinWidth = 360;
}  // namespace box_metrics

// The size in window pixels of the box's text wrapped at `wrap_width` window pixels.
using MeasureWrapped = std::function<Size(int wrap_width)>;

struct BoxParts {
  bool icon = false;
  int buttons = 1;
};

// The box's size in layout pixels at `scale`, within `work_area` (screen pixels).
Size message_box_size(const MeasureWrapped& measure, BoxParts parts, double scale,
                      const Rect& work_area);

}  // namespace uikit
