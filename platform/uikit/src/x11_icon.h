// The window's icons on X11 (_NET_WM_ICON), apart from the kit's other code because Xlib's macros
// (Status, None) clash with our names.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct SDL_Window;

namespace uikit::detail {

struct IconPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;  // unpremultiplied, row by row
};

// Sets every image as the window's icon, so the desktop picks the size it needs; false when the
// window is no X11 window.
bool x11_set_icons(SDL_Window* window, std::span<const IconPixels> images);

}  // namespace uikit::detail
