/*
 * Centres a window on another rectangle while keeping it inside a work area, and finds the largest
 * DPI step at which a window of a given unscaled size fits that work area.
 */
#include "uikit/placement.h"

#include <algorithm>
#include <cmath>

#include "uikit/window.h"

namespace uikit {
namespace {

// Moves a start coordinate so that `length` from it lies within [low, high), preferring `low`.
int keep_inside(int start, int length, int low, int high) {
  return std::max(low, std::min(start, high - length));
}

}  // namespace

Rect place_window(const Rect& on, int width, int height, const Rect& work_area) {
  const int x = keep_inside(on.left + (on.width() - width) / 2, width, work_area.left,
                            work_area.right);
  const int y = keep_inside(on.top + (on.height() - height) / 2, height, work_area.top,
                            work_area.bottom);
  return {x, y, x + width, y + height};
}

// Keeps dpi when it is 96 or less or already fits; otherwise it steps down through round_dpi's
// values until one fits or 96 is reached, and 96 is returned even if it does not fit.
int fitting_dpi(int dpi, int width, int height, const Rect& work_area) {
  auto fits = [&](int step) {
    const double scale = step / 96.0;
    return std::lround(width * scale) <= work_area.width() &&
           std::lround(height * scale) <= work_area.height();
  };
  if (dpi <= 96 || fits(dpi)) return dpi;
  int step = round_dpi(dpi);
  while (step > 96 && !fits(step)) step = round_dpi(step - 1);
  return step;
}

}  // namespace uikit
