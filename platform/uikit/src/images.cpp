#include "uikit/images.h"

#include <librsvg/rsvg.h>
#include <stb_image.h>

#include <cmath>

namespace uikit {
namespace {

// The value of `key='...'` in an image string.
std::optional<std::string> quoted_value(std::string_view text, std::string_view key) {
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const bool starts_word = at == 0 || text[at - 1] == ' ';
    const size_t eq = at + key.size();
    if (!starts_word || eq + 1 >= text.size() || text[eq] != '=' || text[eq + 1] != '\'') continue;
    const size_t end = text.find('\'', eq + 2);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(eq + 2, end - eq - 2));
  }
  return std::nullopt;
}

std::optional<Rect> rect_value(std::string_view text, std::string_view key) {
  auto value = quoted_value(text, key);
  return value ? parse_rect(*value) : std::nullopt;
}

int scale_percent(double scale) { return static_cast<int>(std::lround(scale * 100)); }

}  // namespace

std::optional<Rect> ImageRef::source_for(double scale) const {
  const int percent = scale_percent(scale);
  if (percent == 125 && source125) return source125;
  if (percent == 175 && source175) return source175;
  return source;
}

ImageRef parse_image_ref(std::string_view text) {
  ImageRef image_ref;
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

cairo_surface_t* decode_png(std::string_view bytes) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &width, &height,
                                          &channels, 4);
  if (!pixels) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      const stbi_uc* p = pixels + (y * width + x) * 4;
      const uint32_t a = p[3];
      // cairo keeps premultiplied alpha.
      const uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  stbi_image_free(pixels);
  return surface;
}

cairo_surface_t* render_svg(std::string_view bytes, double scale) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()),
                                                 bytes.size(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return nullptr;
  }
  gdouble width = 0, height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
    RsvgRectangle viewport{}, ink{};
    (void)rsvg_handle_get_geometry_for_layer(handle, nullptr, &viewport, &ink, &viewport, nullptr);
    width = viewport.width;
    height = viewport.height;
  }
  const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, nullptr);
  cairo_destroy(cr);
  g_object_unref(handle);
  if (!drawn) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

ImageStore::~ImageStore() {
  for (auto& [key, entry] : cache_) cairo_surface_destroy(entry.second.surface);
}

std::optional<DecodedImage> ImageStore::get(const std::string& file, double scale) {
  if (!skin_ || file.empty()) return std::nullopt;
  const auto key = std::make_pair(file, scale_percent(scale));
  if (auto found = cache_.find(key); found != cache_.end()) return found->second.second;
  DecodedImage image;
  std::string used = file;
  if (file.ends_with(".svg")) {
    auto bytes = skin_->read(file);
    if (bytes) image.surface = render_svg(*bytes, scale);
    image.pixel_scale = scale;
  } else {
    const std::string variant = scaled_image_name(file, scale);
    auto bytes = skin_->read(variant);
    if (bytes) {
      used = variant;
      image.pixel_scale = variant == file ? 1.0 : scale;
    } else {
      bytes = skin_->read(file);
    }
    if (bytes) image.surface = decode_png(*bytes);
  }
  if (!image.surface) return std::nullopt;
  cache_[key] = {used, image};
  return image;
}

std::string ImageStore::entry_used(const std::string& file, double scale) {
  if (!get(file, scale)) return {};
  return cache_[std::make_pair(file, scale_percent(scale))].first;
}

}  // namespace uikit
