/*
 * Computes the horizontal DPI of the X display's default screen as its pixel width times 25.4 over
 * its width in millimetres. For example, 1920 px across 508 mm gives 96. Returns 0 off X11 or when
 * the millimetre width is unknown.
 */
#include "x11_dpi.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cmath>

namespace uikit::detail {

int x11_screen_dpi(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  Display* display = info.info.x11.display;
  const int screen = DefaultScreen(display);
  const int millimetres = DisplayWidthMM(display, screen);
  if (millimetres <= 0) return 0;
  return static_cast<int>(std::lround(DisplayWidth(display, screen) * 25.4 / millimetres));
}

}  // namespace uikit::detail
