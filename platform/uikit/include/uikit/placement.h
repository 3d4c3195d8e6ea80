// Where the kit's windows open on the screen, as pure geometry in screen pixels: a window centred
// on its owner (or on the work area) and kept inside the work area, and the display scale that
// still lets a window fit there.
#pragma once

#include "uikit/geometry.h"

namespace uikit {

// The screen rectangle of a `width` x `height` window centred on `on` and moved into
// `work_area`; a window larger than the work area keeps its top-left corner inside it.
Rect place_window(const Rect& on, int width, int height, const Rect& work_area);

// The DPI for a window of `width` x `height` layout pixels: `dpi` itself when the window fits
// the work area at it (or it is 96 or less), else the largest DPI step of the kit below it at
// which it fits; 96 when none does.
int fitting_dpi(int dpi, int width, int height, const Rect& work_area);

}  // namespace uikit
