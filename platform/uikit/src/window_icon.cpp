#include "window_icon.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stb_image.h>

#include <memory>
#include <vector>

#include "platform/errors.h"
#include "platform/resources.h"
#include "uikit/icon_resource.h"

namespace uikit::detail {
namespace {

struct IconImage {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;  // unpremultiplied, row by row
};

platform::Result<IconImage> load_image(const IconEntry& entry) {
  auto bytes = platform::resources::find(platform::resources::numeric_name(3),
                                         platform::resources::numeric_name(entry.id));
  if (!bytes) return bytes.error();
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(bytes->data(), static_cast<int>(bytes->size()), &width, &height,
                            &channels, 4),
      stbi_image_free);
  if (!pixels) {
    return platform::Error{platform::win32::kInvalidData,
                           "icon image " + std::to_string(entry.id) + " is no PNG"};
  }
  IconImage image{width, height, {}};
  image.argb.reserve(static_cast<size_t>(width) * height);
  for (int i = 0; i < width * height; ++i) {
    const stbi_uc* p = pixels.get() + static_cast<size_t>(i) * 4;
    image.argb.push_back((uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) |
                         p[2]);
  }
  return image;
}

// _NET_WM_ICON holds every size one after the other, so the desktop picks the one it needs.
bool set_x11_icons(SDL_Window* window, const std::vector<IconImage>& images) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  std::vector<unsigned long> data;
  for (const IconImage& image : images) {
    data.push_back(static_cast<unsigned long>(image.width));
    data.push_back(static_cast<unsigned long>(image.height));
    data.insert(data.end(), image.argb.begin(), image.argb.end());
  }
  Display* display = info.info.x11.display;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  XChangeProperty(display, info.info.x11.window, icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  XFlush(display);
  return true;
}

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
  for (const int size : {large_icon_size(scale), small_icon_size(scale)}) {
    const IconEntry* entry = best_icon(*entries, size);
    if (!entry) return platform::Error{platform::win32::kInvalidData, "icon group is empty"};
    auto image = load_image(*entry);
    if (!image) return image.error();
    images.push_back(std::move(*image));
  }
  if (!set_x11_icons(window, images)) set_sdl_icon(window, images.front());
  return {};
}

}  // namespace uikit::detail
