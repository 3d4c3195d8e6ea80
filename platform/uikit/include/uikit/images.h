// The skin's images, decoded once per display scale: PNG through stb_image (the "@125" ..
// "@200" variant of a name when the skin has it), SVG through librsvg rendered at the scale.
// An image string of the layout names a file and its rectangles. No image is decoded past
// uikit/image_bounds.h's bounds (4,096 pixels on a side, 2,048 x 2,048 pixels in all, the SVG's
// rendered size at the scale counted; a PNG laid out as the standard sets, its image data
// inflating to exactly its rows, and decoded within 33 MiB;
// an SVG of at most 256 KiB that draws in nothing from outside itself and applies no filter, drawn
// in the kit's worker process within 250 ms of CPU time), and a store keeps at most 64 MiB of
// decoded images of the scale it draws at: an image past a bound or the budget, and one cairo
// cannot hold, is missing. A store keeps one scale's images only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <cairo.h>

#include "uikit/geometry.h"
#include "uikit/skin_archive.h"

namespace uikit {

// "file='Image/a.svg' source='0,0,216,36' source125='..' source175='..' dest='..'", or a bare
// file name.
struct ImageRef {
  std::string file;
  std::optional<Rect> source, source125, source175, dest;
  // The source rectangle for a display scale (source125 at 125 %, source175 at 175 %).
  std::optional<Rect> source_for(double scale) const;
};
ImageRef parse_image_ref(std::string_view text);

// The "@150" name of a PNG for a scale ("Image/logo@150.png"); the name itself at 100 %.
std::string scaled_image_name(std::string_view file, double scale);

struct DecodedImage {
  cairo_surface_t* surface = nullptr;  // owned by the store
  double pixel_scale = 1.0;            // image pixels per unscaled layout pixel
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
};

class ImageStore {
 public:
  explicit ImageStore(const SkinArchive* skin) : skin_(skin) {}
  ~ImageStore();
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;

  // The image for `file` at `scale`; nullopt when the skin lacks it or it cannot be decoded. A
  // scale other than the last one asked for releases every image of the last one (surfaces
  // handed out before included) and what was refused there.
  std::optional<DecodedImage> get(const std::string& file, double scale);
  // Which entry get() used last for `file` at `scale` (tests check the "@150" choice).
  std::string entry_used(const std::string& file, double scale);
  // The bytes the store's decoded images of its current scale take, what its budget counts.
  size_t decoded_bytes() const { return decoded_bytes_; }

 private:
  // Keeps `image` when it fits in what the budget has left, and counts it; else frees it.
  void keep_within_budget(DecodedImage& image);
  // Frees every image and forgets every result.
  void release_all();

  const SkinArchive* skin_;
  int percent_ = 0;           // the scale of the images in cache_, in per cent
  size_t decoded_bytes_ = 0;  // of the surfaces in cache_
  std::map<std::pair<std::string, int>, std::pair<std::string, DecodedImage>> cache_;
};

// Decoders, usable on their own; null for bytes that are no image, for an image past the bounds,
// and for one whose pixels would take more than `budget_bytes` (the store's budget left).
cairo_surface_t* decode_png(std::string_view bytes, size_t budget_bytes = SIZE_MAX);
cairo_surface_t* render_svg(std::string_view bytes, double scale, size_t budget_bytes = SIZE_MAX);

}  // namespace uikit
