#include <cairo.h>

#include <cmath>

#include "uikit/layout.h"
#include "uikit/layout_parser.h"
#include "uikit/painter.h"

namespace uikit {

void layout_document(LayoutDocument& document, double scale) {
  if (!document.root) return;
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(probe);
  ImageStore no_images(nullptr);
  Painter measure(cr, no_images, document.fonts, document.default_font, 1.0);
  const Rect area{0, 0, static_cast<int>(std::lround(document.window.width * scale)),
                  static_cast<int>(std::lround(document.window.height * scale))};
  layout_tree(*document.root, area, scale, [&](const Control& c) {
    const Rect pad = c.text_padding();
    return measure.text_width(c.text(), c.font()) + pad.left + pad.right;
  });
  cairo_destroy(cr);
  cairo_surface_destroy(probe);
}

}  // namespace uikit
