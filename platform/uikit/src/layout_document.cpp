#include <cairo.h>

#include <cmath>

#include "uikit/layout.h"
#include "uikit/layout_parser.h"
#include "uikit/painter.h"
#include "uikit/surfaces.h"

namespace uikit {
namespace {

// A painter on a one-pixel surface, for measuring texts with a document's fonts. Without the
// surface (no memory) cairo_create gives a context in error, on which nothing is drawn.
class MeasuringPainter {
 public:
  MeasuringPainter(const LayoutDocument& document, double scale)
      : surface_(new_image_surface(CAIRO_FORMAT_ARGB32, 1, 1)),
        cr_(cairo_create(surface_)),
        painter_(cr_, no_images_, document.fonts, document.default_font, scale) {}
  ~MeasuringPainter() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  MeasuringPainter(const MeasuringPainter&) = delete;
  MeasuringPainter& operator=(const MeasuringPainter&) = delete;
  Painter& operator*() { return painter_; }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  ImageStore no_images_{nullptr};
  Painter painter_;
};

}  // namespace

Size measure_text(const LayoutDocument& document, double scale, const std::string& text, int font,
                  int wrap_width) {
  MeasuringPainter measure(document, scale);
  return (*measure).text_size(text, font, wrap_width);
}

void layout_document(LayoutDocument& document, double scale) {
  if (!document.root) return;
  MeasuringPainter measure(document, 1.0);
  const Rect area{0, 0, static_cast<int>(std::lround(document.window.width * scale)),
                  static_cast<int>(std::lround(document.window.height * scale))};
  layout_tree(*document.root, area, scale, [&](const Control& c) {
    const Rect pad = c.text_padding();
    return (*measure).text_width(c.text(), c.font()) + pad.left + pad.right;
  });
}

}  // namespace uikit
