/*
 * Loads the window's icons from one of the program's icon group resources. set_window_icon looks
 * up the group by id and parses its entries. For the large and then the small icon size at the
 * given scale, it picks the best entry and decodes that entry's PNG into ARGB pixels through
 * load_image. Both images go to the X11 icon property; when the window is not on X11, only the
 * large one goes to SDL. Any failed lookup, parse or decode returns its error before the window is
 * changed.
 */
#include "window_icon.h"

#include <SDL.h>

#include <memory>
#include <vector>

#include "platform/errors.h"
#include "platform/resources.h"
#include "uikit/icon_resource.h"
#include "uikit/image_bounds.h"
#include "x11_icon.h"

namespace uikit::detail {
namespace {

using IconImage = IconPixels;

// Finds the image resource named by the entry's id and decodes it as RGBA. Each pixel is then
// repacked into one 32-bit ARGB word: R=0x11, G=0x22, B=0x33, A=0xFF gives 0xFF112233.
platform::Result<IconImage> load_image(const IconEntry& entry) {
  auto bytes = platform::resources::find(platform::resources::numeric_name(3),
                                         platform::resources::numeric_name(entry.id));
  if (!bytes) return bytes.error();
  const std::optional<RgbaImage> decoded = decode_rgba(
      {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!decoded) {
    return platform::Error{platform::win32::kInvalidData,
                           "icon image " + std::to_string(entry.id) +
                               " is no PNG within the kit's image bounds"};
  }
  const int width = decoded->width, height = decoded->height;
  IconImage image{width, height, {}};
  image.argb.reserve(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    const unsigned char* p = decoded->pixels.get() + i * 4;
    image.argb.push_back((uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) |
                         p[2]);
  }
  return image;
}

// The surface borrows image's pixel buffer without copying it, so image must stay alive until the
// surface is freed. A surface that cannot be made leaves the window's icon as it was.
void set_sdl_icon(SDL_Window* window, IconImage& image) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      image.argb.data(), image.width, image.height, 32, image.width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

}  // namespace

platform::Status set_window_icon(SDL_Window* window, uint32_t resource_id, double scale) {
  if (!window) return platform::Error{platform::win32::kInvalidWindowHandle, "no window"};
  auto group = platform::resources::find(platform::resources::numeric_name(14),
                                         platform::resources::numeric_name(resource_id));
  if (!group) return group.error();
  auto entries = parse_icon_group(*group);
  if (!entries) return entries.error();
  std::vector<IconImage> images;
  // The large size comes first, so images.front() is always the large icon.
  for (const int size : {large_icon_size(scale), small_icon_size(scale)}) {
    const IconEntry* entry = best_icon(*entries, size);
    // best_icon gives null only when it finds nothing to pick, which is reported here as an empty
    // group.
    if (!entry) return platform::Error{platform::win32::kInvalidData, "icon group is empty"};
    auto image = load_image(*entry);
    if (!image) return image.error();
    images.push_back(std::move(*image));
  }
  // SDL takes a single icon, so off X11 the small image goes unused.
  if (!x11_set_icons(window, images)) set_sdl_icon(window, images.front());
  return {};
}

}  // namespace uikit::detail
