// render_svg: an SVG of the skin passes the kit's cheap check (svg_check.h) here and is drawn by
// the kit's SVG worker (svg_worker_process.h), at its size at the scale when that is within the
// bounds (uikit/image_bounds.h).
#include <cmath>

#include "svg_check.h"
#include "svg_worker_process.h"
#include "uikit/image_bounds.h"
#include "uikit/images.h"

namespace uikit {

cairo_surface_t* render_svg(std::string_view bytes, double scale, size_t budget_bytes) {
  if (bytes.size() > kMaxSvgBytes || !detail::svg_is_self_contained(bytes)) return nullptr;
  return detail::render_in_svg_worker(
      bytes, [&](double width, double height) -> std::optional<detail::PixelSize> {
        // The size is checked before it is rounded: an SVG may name any number, also none at all.
        double scaled_width = std::round(width * scale), scaled_height = std::round(height * scale);
        // A size that is not a number stays one, and is refused.
        if (scaled_width < 1) scaled_width = 1;
        if (scaled_height < 1) scaled_height = 1;
        if (!image_fits(scaled_width, scaled_height, budget_bytes)) return std::nullopt;
        return detail::PixelSize{static_cast<int>(scaled_width), static_cast<int>(scaled_height)};
      });
}

}  // namespace uikit
