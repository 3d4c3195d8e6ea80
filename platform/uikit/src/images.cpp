/*
 * Turns skin image strings into a file name plus optional per-scale source, dest and
 * scale-specific rects, and decodes PNGs into premultiplied cairo surfaces. ImageStore::get looks
 * an image up by file and scale percent. On a miss it reads the @percent variant or the plain file
 * through the skin, decodes it within what remains of kMaxDecodedBytes, and caches it. The cache
 * holds the decoded image together with the name actually read, which entry_used reports.
 */
#include "uikit/images.h"

#include <stb_image.h>

#include <cmath>

#include "uikit/image_bounds.h"
#include "uikit/surfaces.h"

namespace uikit {
namespace {

// The value of `key='...'` in an image string.
std::optional<std::string> quoted_value(std::string_view text, std::string_view key) {
  // A match counts only at the start or after a space, and only when directly followed by `='`.
  // Searching "source125='…'" for "source" first hits "source125", where `=` is not next, so it
  // moves on.
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const bool starts_word = at == 0 || text[at - 1] == ' ';
    const size_t eq = at + key.size();
    if (!starts_word || eq + 1 >= text.size() || text[eq] != '=' || text[eq + 1] != '\'') continue;
    const size_t end = text.find('\'', eq + 2);
    // An unclosed quote ends the search with nothing rather than trying later matches.
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(eq + 2, end - eq - 2));
  }
  return std::nullopt;
}

std::optional<Rect> rect_value(std::string_view text, std::string_view key) {
  auto value = quoted_value(text, key);
  return value ? parse_rect(*value) : std::nullopt;
}

// lround makes 1.25 and 1.2499999 both 125, so cache keys and variant names agree for nearly equal
// scales.
int scale_percent(double scale) { return static_cast<int>(std::lround(scale * 100)); }

}  // namespace

std::optional<Rect> ImageRef::source_for(double scale) const {
  const int percent = scale_percent(scale);
  // Any other percent, or a missing variant rect, falls back to the plain source.
  if (percent == 125 && source125) return source125;
  if (percent == 175 && source175) return source175;
  return source;
}

ImageRef parse_image_ref(std::string_view text) {
  ImageRef image_ref;
  // Text without any `=` is taken whole as the file name.
  if (text.find('=') == std::string_view::npos) {
    image_ref.file = std::string(text);
    return image_ref;
  }
  image_ref.file = quoted_value(text, "file").value_or("");
  image_ref.source = rect_value(text, "source");
  image_ref.source125 = rect_value(text, "source125");
  image_ref.source175 = rect_value(text, "source175");
  image_ref.dest = rect_value(text, "dest");
  return image_ref;
}

std::string scaled_image_name(std::string_view file, double scale) {
  const int percent = scale_percent(scale);
  if (percent <= 100 || !file.ends_with(".png")) return std::string(file);
  return std::string(file.substr(0, file.size() - 4)) + "@" + std::to_string(percent) + ".png";
}

cairo_surface_t* decode_png(std::string_view bytes, size_t budget_bytes) {
  const std::optional<RgbaImage> image = decode_rgba(bytes, budget_bytes);
  if (!image) return nullptr;
  const int width = image->width, height = image->height;
  cairo_surface_t* surface = new_image_surface(CAIRO_FORMAT_ARGB32, width, height);
  if (!surface) return nullptr;
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // Destination rows follow cairo's stride, which can exceed width * 4, while the decoded pixels
    // are packed at width * 4 per row.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const stbi_uc* p = image->pixels.get() + (static_cast<size_t>(y) * width + x) * 4;
      const uint32_t a = p[3];
      // cairo keeps premultiplied alpha.
      const uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

ImageStore::~ImageStore() { release_all(); }

void ImageStore::release_all() {
  for (auto& [key, entry] : cache_) cairo_surface_destroy(entry.second.surface);
  cache_.clear();
  decoded_bytes_ = 0;
}

std::optional<DecodedImage> ImageStore::get(const std::string& file, double scale) {
  // With no skin or an empty name nothing is read or cached.
  if (!skin_ || file.empty()) return std::nullopt;
  // A window draws at one scale at a time: the images of another, and what was refused there for
  // the budget, go when the scale changes, so the budget counts what this scale holds.
  if (const int percent = scale_percent(scale); percent != percent_) {
    release_all();
    percent_ = percent;
  }
  // Scales that round to the same percent share one entry.
  const auto key = std::make_pair(file, percent_);
  if (auto found = cache_.find(key); found != cache_.end()) {
    // A cached null surface marks an earlier miss or refusal.
    if (!found->second.second.surface) return std::nullopt;
    return found->second.second;
  }
  DecodedImage image;
  std::string used = file;
  if (file.ends_with(".svg")) {
    auto bytes = skin_->read(file);
    // The renderer gets only the bytes the budget has left.
    if (bytes) image.surface = render_svg(*bytes, scale, kMaxDecodedBytes - decoded_bytes_);
    image.pixel_scale = scale;
  } else {
    const std::string variant = scaled_image_name(file, scale);
    auto bytes = skin_->read(variant);
    if (bytes) {
      used = variant;
      // The plain file at 100% or below is drawn at 1.0 pixel scale. A real @percent variant
      // carries the scale it was made for.
      image.pixel_scale = variant == file ? 1.0 : scale;
    } else {
      bytes = skin_->read(file);
    }
    if (bytes) image.surface = decode_png(*bytes, kMaxDecodedBytes - decoded_bytes_);
  }
  keep_within_budget(image);
  // A missing, unreadable or refused image is kept as missing, so it is not read again for
  // every paint.
  cache_[key] = {used, image};
  if (!image.surface) return std::nullopt;
  return image;
}

void ImageStore::keep_within_budget(DecodedImage& image) {
  if (!image.surface) return;
  const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(image.surface)) *
                       static_cast<size_t>(cairo_image_surface_get_height(image.surface));
  // The check compares against the remainder instead of adding, so decoded_bytes_ never passes
  // kMaxDecodedBytes and the sum cannot overflow. With 60 of 64 MiB held, a 5 MiB surface is
  // destroyed and treated as missing.
  if (bytes > kMaxDecodedBytes - decoded_bytes_) {
    cairo_surface_destroy(image.surface);
    image.surface = nullptr;
    return;
  }
  decoded_bytes_ += bytes;
}

std::string ImageStore::entry_used(const std::string& file, double scale) {
  if (!get(file, scale)) return {};
  return cache_[std::make_pair(file, scale_percent(scale))].first;
}

}  // namespace uikit
