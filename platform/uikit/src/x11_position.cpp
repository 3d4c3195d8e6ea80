#include "x11_position.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace uikit::detail {

bool x11_window_origin(SDL_Window* window, int& x, int& y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  const Window root = DefaultRootWindow(display);
  Window child = 0;
  int at_x = 0, at_y = 0;
  // Relative to the root, whoever the window's parent is (a window manager's frame too).
  if (!XTranslateCoordinates(display, info.info.x11.window, root, 0, 0, &at_x, &at_y, &child)) {
    return false;
  }
  x = at_x;
  y = at_y;
  return true;
}

}  // namespace uikit::detail
