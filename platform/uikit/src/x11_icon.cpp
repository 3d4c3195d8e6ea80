/*
 * Writes all the images into the window's _NET_WM_ICON property, replacing any earlier icons. Each
 * image is stored as its width, its height, then its pixels. Returns false when the window is not
 * an X11 window.
 */
#include "x11_icon.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace uikit::detail {

bool x11_set_icons(SDL_Window* window, std::span<const IconPixels> images) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  // Format 32 properties are arrays of long, whatever its width.
  std::vector<unsigned long> data;
  for (const IconPixels& image : images) {
    data.push_back(static_cast<unsigned long>(image.width));
    data.push_back(static_cast<unsigned long>(image.height));
    data.insert(data.end(), image.argb.begin(), image.argb.end());
  }
  Display* display = info.info.x11.display;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  XChangeProperty(display, info.info.x11.window, icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  // Flushes so the property reaches the server now, without waiting for a later Xlib call.
  XFlush(display);
  return true;
}

}  // namespace uikit::detail
