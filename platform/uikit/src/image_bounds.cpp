#include "uikit/image_bounds.h"

#include <stb_image.h>

#include <cmath>

#include "png_check.h"
#include "png_peak.h"
#include "png_rebuild.h"

namespace uikit {

bool image_size_allowed(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return false;
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return false;
  return width * height <= static_cast<double>(kMaxImagePixels);
}

bool image_fits(double width, double height, size_t budget_bytes) {
  return image_size_allowed(width, height) && width * height * 4 <= static_cast<double>(budget_bytes);
}

void RgbaImage::Free::operator()(unsigned char* pixels) const { stbi_image_free(pixels); }

std::optional<RgbaImage> decode_rgba(std::string_view bytes, size_t budget_bytes) {
  // Every chunk is read and placed, the size and the decode's peak are bounded, and the stream is
  // counted through before stb_image sees a byte, and then it sees the PNG rebuilt from them.
  const std::optional<detail::PngChunks> png = detail::read_png_chunks(bytes);
  if (!png || !image_fits(png->header.width, png->header.height, budget_bytes) ||
      detail::png_decode_peak_bytes(*png) > kMaxPngDecodeBytes ||
      !detail::png_data_is_exact_stream(*png)) {
    return std::nullopt;
  }
  return detail::decode_rebuilt_png(*png);
}

}  // namespace uikit
