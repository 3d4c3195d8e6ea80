// The kit's SVG worker process (svg_worker/main.cpp), which draws every SVG of a skin so that what
// librsvg spends on one is cut off from outside: a request that passes its CPU time, the worker's
// memory bound or its deadline ends the worker and the image is missing, as is one whose drawing
// crashes or aborts the worker (a later request starts a new one). While it waits the kit asks
// between short slices whether an end signal has come, and gives the image up at once if so, so
// that the loop turns and ends the run.
//
// One worker per process, started on the first SVG from the bytes the kit carries (a memfd, so
// no file of it is ever written) and kept for later ones. It belongs to the process-wide
// SvgWorker below, which alone waits for it: it ends it when a request fails and at the kit's
// term() (end_svg_worker), and a worker whose kit is gone without that ends itself when its
// socket closes. A forked child of the process never uses its parent's worker; it starts its own.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace uikit::detail {

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The pixel size to draw a document at, from its size at 100 %; nullopt to draw nothing.
using SvgSizeChoice = std::function<std::optional<PixelSize>(double width, double height)>;

// Draws the SVG `bytes` in the worker at the size `choose` gives; null when the worker cannot
// read the document, `choose` refuses its size, the request was cut off or an end signal came.
cairo_surface_t* render_in_svg_worker(std::string_view bytes, const SvgSizeChoice& choose);

// Ends the process's worker and waits for it (bounded); a later request starts a new one.
void end_svg_worker();

}  // namespace uikit::detail
