// The most the kit decodes of one image. An image file names its own size, so a damaged or
// swapped skin could ask for gigabytes (a PNG of 389 KB declares 10,000 x 10,000 pixels, 400 MB
// once decoded and as much again in cairo) or for more than cairo's 32,767 pixels on a side,
// where it gives a surface without pixels. The skin's largest image is a view background at
// 200 % (1,200 x 920 pixels), the widest a sprite at 200 % (1,998 pixels), the window's largest
// client area 1,200 x 920: the bounds below leave room above all of them.
//
// Every decoder of the kit reads the size first and refuses an image past either bound before it
// allocates a pixel: stb_image (the skin's PNG images and the window icon) through stbi_info, and
// librsvg (the skin's SVG images) by the size it renders at. A refused image is drawn as a
// missing one, as an unreadable image is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace uikit {

// At most 4,096 pixels on a side and 4,194,304 pixels (2,048 x 2,048) in all, 16 MiB as 32-bit
// pixels.
inline constexpr int kMaxImageSide = 4096;
inline constexpr int64_t kMaxImagePixels = int64_t{2048} * 2048;

// Whether an image of `width` x `height` pixels may be decoded: at least one pixel each way and
// within both bounds (false for a size that is not a finite number).
bool image_size_allowed(double width, double height);

// An image as stb_image decodes it: 8-bit R, G, B, A per pixel, rows top to bottom.
struct RgbaImage {
  struct Free {
    void operator()(unsigned char* pixels) const;
  };
  int width = 0;
  int height = 0;
  std::unique_ptr<unsigned char, Free> pixels;
};

// Decodes `bytes` (any format stb_image reads) once its header says the image is within the
// bounds; nullopt for bytes that are no image and for an image past the bounds.
std::optional<RgbaImage> decode_rgba(std::string_view bytes);

}  // namespace uikit
