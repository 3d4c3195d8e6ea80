// Where a window lies on the X screen, asked of the X server (kept apart: Xlib's macros clash with
// our names).
#pragma once

struct SDL_Window;

namespace uikit::detail {
// The screen position of the window's top left corner; false when the window is not on X11 or
// the server cannot say. SDL's own idea of the position can be out of date: it takes a move only
// from a configure event whose place differs from the last one it saw, and before the first such
// event it takes that last place as 0,0, so a window that never moved before misses a move to
// the screen's corner.
bool x11_window_origin(SDL_Window* window, int& x, int& y);
}  // namespace uikit::detail
