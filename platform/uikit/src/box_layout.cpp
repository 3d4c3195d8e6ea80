/*
 * Works out a message box's size in layout units. The text is measured in window pixels at the
 * display scale and converted back with rounding up; then the icon, padding, button row and
 * caption are added, and each side is capped to the work area.
 */
#include "uikit/box_layout.h"

#include <algorithm>
#include <cmath>

namespace uikit {
namespace {

using namespace box_metrics;

// Rounds up so that converted text is never cut: 101 pixels at scale 1.5 give ceil(67.33) = 68.
int to_layout(int window_pixels, double scale) {
  return static_cast<int>(std::ceil(window_pixels / scale));
}

}  // namespace

Size message_box_size(const MeasureWrapped& measure, BoxParts parts, double scale,
                      const Rect& work_area) {
  const int icon = parts.icon ? kIconLeft + kIconSize : 0;
  const int text_chrome = icon + kTextPadding.left + kTextPadding.right;
  const int buttons = kButtonRowInset.left + kButtonRowInset.right +
                      std::max(1, parts.buttons) * (kButtonWidth + kButtonGap);
  const int max_width = static_cast<int>(work_area.width() / scale);
  const int max_height = static_cast<int>(work_area.height() / scale);
  // The wrap width stays between kMinWrapWidth and kWrapWidth, whatever room the work area leaves
  // beside the icon and padding.
  const int wrap = std::clamp(max_width - text_chrome, kMinWrapWidth, kWrapWidth);
  // Measured a little narrower than the text column is drawn, so that rounding at the scale
  // never breaks a line the measure kept whole.
  const Size text = measure(std::max(1, static_cast<int>(wrap * scale) - 2));
  const int text_width = to_layout(text.width + 2, scale);
  const int text_height = to_layout(text.height, scale) + 1;
  const int body = std::max(text_height + kTextPadding.top + kTextPadding.bottom,
                            parts.icon ? kIconTop * 2 + kIconSize : 0);
  const int width = std::max({kMinWidth, text_chrome + text_width, buttons});
  const int height = kCaptionHeight + body + kButtonRowHeight;
  // The cap wins over every minimum, so on a small work area the box is clipped rather than placed
  // off screen.
  return {std::min(width, max_width), std::min(height, max_height)};
}

}  // namespace uikit
