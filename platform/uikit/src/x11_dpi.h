// The DPI of the X screen that holds a window (kept apart: Xlib's macros clash with our names).
#pragma once

struct SDL_Window;

namespace uikit::detail {
// From the screen's size in pixels and millimetres (what Xvfb -dpi and the X server's
// configuration set); 0 when the window is not on X11.
int x11_screen_dpi(SDL_Window* window);
}  // namespace uikit::detail
