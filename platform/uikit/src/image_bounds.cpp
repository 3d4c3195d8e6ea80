#include "uikit/image_bounds.h"

#include <stb_image.h>

#include <climits>
#include <cmath>

#include "png_check.h"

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
  // stb_image reads any format it knows by what the bytes hold, so only bytes that are a PNG by
  // their signature and header reach it, and only once their image data is known to inflate to
  // no more than the declared size needs: stb_image takes the whole stream into a buffer that
  // grows as far as the stream goes.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const std::optional<detail::PngHeader> header = detail::read_png_header(bytes);
  if (!header || !image_fits(header->width, header->height, budget_bytes) ||
      !detail::png_data_inflates_within(bytes, detail::png_inflated_bytes(*header))) {
    return std::nullopt;
  }
  RgbaImage image;
  int channels = 0;
  image.pixels.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                           static_cast<int>(bytes.size()), &image.width,
                                           &image.height, &channels, 4));
  // The decoder reads the same header, so the size it decodes is the one allowed above.
  if (!image.pixels || image.width != static_cast<int>(header->width) ||
      image.height != static_cast<int>(header->height)) {
    return std::nullopt;
  }
  return image;
}

}  // namespace uikit
