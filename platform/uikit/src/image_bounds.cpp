#include "uikit/image_bounds.h"

#include <cmath>

#include "png_check.h"
#include "png_decode.h"

namespace uikit {

bool image_size_allowed(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return false;
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return false;
  return width * height <= static_cast<double>(kMaxImagePixels);
}

bool image_fits(double width, double height, size_t budget_bytes) {
  return image_size_allowed(width, height) && width * height * 4 <= static_cast<double>(budget_bytes);
}

std::optional<RgbaImage> decode_rgba(std::string_view bytes, size_t budget_bytes) {
  // Every chunk is read and placed before a byte is inflated, and the image is allocated only at
  // a size the bounds allow; the decoder then keeps nothing else but two rows.
  const std::optional<detail::PngChunks> png = detail::read_png_chunks(bytes);
  if (!png || !image_fits(png->header.width, png->header.height, budget_bytes)) {
    return std::nullopt;
  }
  return detail::decode_png_chunks(*png);
}

}  // namespace uikit
