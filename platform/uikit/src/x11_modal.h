// The modal state of a window on X11 (_NET_WM_STATE_MODAL), kept apart: Xlib's macros clash with
// our names.
#pragma once

struct SDL_Window;

namespace uikit::detail {
// Adds the modal state to a window that is not shown yet (a window manager reads it when the
// window maps; SDL_SetWindowModalFor gives only WM_TRANSIENT_FOR on X11). False when the window
// is no X11 window.
bool x11_mark_modal(SDL_Window* window);
}  // namespace uikit::detail
