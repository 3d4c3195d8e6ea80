// The most the kit decodes of one image, and of all a window's images. An image file names its
// own size, so a damaged or swapped skin could ask for gigabytes (a PNG of 389 KB declares
// 10,000 x 10,000 pixels, 400 MB once decoded and as much again in cairo) or for more than cairo's
// 32,767 pixels on a side, where it gives a surface without pixels. The skin's largest image is a
// view background at 200 % (1,200 x 920 pixels), the widest a sprite at 200 % (1,998 pixels), the
// window's largest client area 1,200 x 920: the bounds below leave room above all of them.
//
// An image is bounded by what decoding it costs, not only by the size it declares:
// - a PNG is decoded by stb_image, but stb_image never sees the file: the check reads it first
//   (src/png_check.h) and accepts only bytes laid out as the PNG standard sets (signature, IHDR
//   first, every chunk whole with its CRC, PLTE and tRNS before the image data, IDAT chunks one
//   after another, IEND last with nothing after it, no critical chunk it does not know, CgBI
//   among them) whose declared size is within the bounds and whose image data is one zlib stream
//   that inflates to exactly the rows that size needs, its checksum right, with nothing after
//   its end; stb_image then decodes the PNG rebuilt from what the check read (one IDAT chunk
//   holding that stream, src/png_rebuild.h);
// - a PNG is decoded only when one decode holds at most kMaxPngDecodeBytes at once, stb_image's
//   buffers and cairo's surface counted as src/png_peak.h works them out from the header, the
//   image data's length and whether there is a tRNS chunk: about twice what the store counts for
//   the largest image it takes. Every 8-bit PNG without interlacing (the skin's are such) is
//   decoded up to the bounds; the kinds stb_image needs more for are decoded up to fewer pixels,
//   with their image data stored whole: an interlaced 8-bit RGBA or a 16-bit RGBA one up to about
//   2.1 million, an interlaced 16-bit RGBA one up to about 1.1 million (2,048 x 2,048 pixels of
//   8-bit RGBA take 32 MiB, of 16-bit interlaced RGBA 128 MiB);
// - an SVG is rendered by librsvg at the scale when it holds at most kMaxSvgBytes, its size at
//   the scale is within the bounds, and it draws nothing in from outside itself and applies no
//   filter (src/svg_check.h); librsvg draws it in the kit's worker process, which is ended, and
//   the image missing, once the drawing passes 250 ms of CPU time or 192 MiB, or crashes
//   (src/svg_worker_process.h);
// - a window's image store keeps at most kMaxDecodedBytes of decoded images of the scale it
//   draws at.
// The window icon goes through the same PNG path. A refused image is drawn as a missing one,
// as an unreadable image is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace uikit {

// At most 4,096 pixels on a side and 4,194,304 pixels (2,048 x 2,048) in all, 16 MiB as 32-bit
// pixels.
inline constexpr int kMaxImageSide = 4096;
inline constexpr int64_t kMaxImagePixels = int64_t{2048} * 2048;

// At most 33 MiB held at once by one PNG decode: twice the 16 MiB of the largest image's pixels,
// and 1 MiB for the image data and row filter bytes beside them.
inline constexpr uint64_t kMaxPngDecodeBytes = 2 * 4 * kMaxImagePixels + (1 << 20);

// At most 256 KiB of SVG text: librsvg keeps about 1 KiB for each element it parses, so a
// document of a few megabytes of empty elements would take gigabytes. The skin's SVGs take under
// 1 KiB each.
inline constexpr size_t kMaxSvgBytes = 256 * 1024;

// At most 64 MiB of decoded images in one window's store, four images at the bounds above. The
// shipped skin at 200 % takes about 14 MiB of it.
inline constexpr size_t kMaxDecodedBytes = 64 * 1024 * 1024;

// Whether an image of `width` x `height` pixels may be decoded: at least one pixel each way and
// within both bounds (false for a size that is not a finite number).
bool image_size_allowed(double width, double height);
// Whether such an image is allowed and its pixels, 4 bytes each, take at most `budget_bytes`.
bool image_fits(double width, double height, size_t budget_bytes);

// An image as stb_image decodes it: 8-bit R, G, B, A per pixel, rows top to bottom.
struct RgbaImage {
  struct Free {
    void operator()(unsigned char* pixels) const;
  };
  int width = 0;
  int height = 0;
  std::unique_ptr<unsigned char, Free> pixels;
};

// Decodes the PNG `bytes` once its chunks are laid out as above, its header says the image is
// within the bounds and its decode within kMaxPngDecodeBytes, and its image data is verified;
// nullopt for bytes that are no such PNG, for image data that does not inflate to exactly the
// rows the size needs, and for an image past the bounds or whose pixels would take more than
// `budget_bytes` (image_fits).
std::optional<RgbaImage> decode_rgba(std::string_view bytes, size_t budget_bytes = SIZE_MAX);

}  // namespace uikit
