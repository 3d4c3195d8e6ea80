#include "uikit/image_bounds.h"

#include <stb_image.h>

#include <climits>
#include <cmath>

namespace uikit {

bool image_size_allowed(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return false;
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return false;
  return width * height <= static_cast<double>(kMaxImagePixels);
}

void RgbaImage::Free::operator()(unsigned char* pixels) const { stbi_image_free(pixels); }

std::optional<RgbaImage> decode_rgba(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, size, &width, &height, &channels) ||
      !image_size_allowed(width, height)) {
    return std::nullopt;
  }
  RgbaImage image;
  image.pixels.reset(stbi_load_from_memory(data, size, &image.width, &image.height, &channels, 4));
  // The decoder reads the same header, so the size it decodes is the one allowed above.
  if (!image.pixels || !image_size_allowed(image.width, image.height)) return std::nullopt;
  return image;
}

}  // namespace uikit
