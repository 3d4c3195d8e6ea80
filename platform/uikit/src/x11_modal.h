// How the kit's boxes stand on X11: the window type and states a window manager reads for an
// owned dialog, and the input focus taken without one. Kept apart: Xlib's macros clash with our
// names.
#pragma once

struct SDL_Window;

namespace uikit::detail {
// Marks a window that is not shown yet as a modal dialog box: _NET_WM_WINDOW_TYPE_DIALOG, and the
// states _NET_WM_STATE_MODAL and _NET_WM_STATE_SKIP_TASKBAR (a window manager reads them when the
// window maps; SDL_SetWindowModalFor gives only WM_TRANSIENT_FOR on X11, and SDL makes every
// window a normal one, which a taskbar lists and a window manager offers to minimise). False when
// the window is no X11 window.
bool x11_mark_modal(SDL_Window* window);
// Gives the desktop's input focus to the window when the X server shows it (a window a window
// manager has not shown yet is left to it); false otherwise.
bool x11_take_focus(SDL_Window* window);
}  // namespace uikit::detail
