// A laid-out document painted as the kit paints a window, on a surface of the test's own, and its
// pixels read back, for the tests of what the painter draws.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>

#include "uikit/images.h"
#include "uikit/layout_parser.h"
#include "uikit/painter.h"

namespace uikit {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using PaintedSurface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Paints `document`, laid out at `scale`, on a new surface of its window's size at that scale,
// with the images of `skin` (none when null).
inline PaintedSurface paint_document(LayoutDocument& document, double scale,
                                     const SkinArchive* skin = nullptr) {
  const int w = static_cast<int>(document.window.width * scale);
  const int h = static_cast<int>(document.window.height * scale);
  PaintedSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  cairo_t* cr = cairo_create(surface.get());
  ImageStore images(skin);
  Painter painter(cr, images, document.fonts, document.default_font, scale);
  painter.paint_tree(*document.root);
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  return surface;
}

// The colour of a pixel as 0xFFRRGGBB (what nothing painted reads as black).
inline uint32_t pixel_at(cairo_surface_t* s, int x, int y) {
  const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x] | 0xFF000000u;
}

}  // namespace uikit
